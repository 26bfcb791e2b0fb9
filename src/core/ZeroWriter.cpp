#include "ZeroWriter.h"

#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WriteSeam.h"

namespace vesper {

namespace {

constexpr std::int64_t kChunk = std::int64_t{1} << 20;
constexpr std::array<char, kChunk> kZeros{};

bool PlainWritesForced() {
  const char* v = std::getenv("VESPER_PLAIN_WRITES");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// Zeros over w (at most kChunk bytes) with pwrite, the rest again after a short write; false
// with the system's reason in error when a write failed.
bool PlainWrite(int fd, const Extent& w, int& error) {
  BeforeImageWrite();
  for (std::int64_t at = w.begin; at < w.end;) {
    const ssize_t wrote = pwrite(fd, kZeros.data(), static_cast<std::size_t>(w.end - at), at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : EIO;
      return false;
    }
    at += wrote;
  }
  return true;
}

// Which stretches of the file hold data and which are holes, asked of the file system as the
// writes go (two lseek calls for each run of data or hole, the last run remembered). Past the
// file's end, or where the file system cannot tell, everything counts as data. The file's
// offset, which the stream shares, is put back at the end.
class DataMap {
 public:
  explicit DataMap(int fd) : fd_(fd), saved_(lseek(fd, 0, SEEK_CUR)) {
    struct stat st {};
    size_ = fstat(fd, &st) == 0 ? st.st_size : 0;
  }
  ~DataMap() {
    if (saved_ >= 0) lseek(fd_, saved_, SEEK_SET);
  }
  DataMap(const DataMap&) = delete;
  DataMap& operator=(const DataMap&) = delete;

  struct Run {
    bool data;
    std::int64_t end;  // where the run ends, at most the end asked about
  };
  // The run that pos lies in, up to end at most.
  Run At(std::int64_t pos, std::int64_t end) {
    if (!works_ || pos >= size_) return {true, end};
    if (data_.Contains(pos)) return {true, std::min(end, data_.end)};
    if (hole_.Contains(pos)) return {false, std::min(end, hole_.end)};
    off_t data = lseek(fd_, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = size_;  // a hole up to the end
    if (data < 0) return Unknown(end);
    if (data > pos) {
      hole_ = {pos, data};
      return {false, std::min<std::int64_t>(end, data)};
    }
    const off_t hole = lseek(fd_, pos, SEEK_HOLE);
    if (hole < 0) return Unknown(end);
    data_ = {pos, std::max<std::int64_t>(hole, pos + 1)};
    return {true, std::min(end, data_.end)};
  }

 private:
  Run Unknown(std::int64_t end) {
    works_ = false;
    return {true, end};
  }

  int fd_;
  off_t saved_;
  std::int64_t size_ = 0;
  bool works_ = true;
  Extent data_;  // the last run of data found
  Extent hole_;  // the last hole found
};

}  // namespace

// An io_uring of kBatchWrites entries. A batch is queued, handed over and waited for whole,
// so the ring is empty between batches.
struct ZeroWriter::Ring {
  io_uring ring{};
  bool opened = false;
  bool fixedFile = false;  // the image is registered with the ring as file 0

  static std::unique_ptr<Ring> Open(int fd) {
    auto r = std::make_unique<Ring>();
    // One thread hands over and reaps, so completions may wait until it asks for them; older
    // kernels refuse these flags and get a plain ring.
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    r->opened = io_uring_queue_init_params(kBatchWrites, &r->ring, &params) == 0 ||
                io_uring_queue_init(kBatchWrites, &r->ring, 0) == 0;
    if (!r->opened) return nullptr;
    r->fixedFile = io_uring_register_files(&r->ring, &fd, 1) == 0;
    return r;
  }
  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() {
    if (!opened) return;
    // The ring lets go of the image only when the kernel tears it down, which may be after the
    // program ended; a registered image is given back here, at once.
    if (fixedFile) io_uring_unregister_files(&ring);
    io_uring_queue_exit(&ring);
  }

  enum class Outcome { Written, Failed, Broken };

  // Writes every stretch of writes (each at most kChunk bytes, at most kBatchWrites of them).
  // Broken: the ring itself gave up; which writes landed is unknown.
  Outcome Write(int fd, std::span<const Extent> writes, std::int64_t& written) {
    for (const Extent& w : writes) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      if (sqe == nullptr) return Outcome::Broken;
      BeforeImageWrite();
      io_uring_prep_write(sqe, fixedFile ? 0 : fd, kZeros.data(), static_cast<unsigned>(w.Length()),
                          static_cast<std::uint64_t>(w.begin));
      if (fixedFile) sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, static_cast<std::uint64_t>(w.Length()));
    }
    unsigned queued = static_cast<unsigned>(writes.size());
    unsigned inFlight = 0;
    bool failed = false;
    while (queued > 0 || inFlight > 0) {
      // Hands over what is queued and waits until everything handed over is done.
      int r = io_uring_submit_and_wait(&ring, queued + inFlight);
      if (r == 0 && queued > 0) {
        return Outcome::Broken;  // it takes none of them
      } else if (r >= 0) {
        queued -= static_cast<unsigned>(r);
        inFlight += static_cast<unsigned>(r);
      } else if ((r == -EAGAIN || r == -EBUSY) && inFlight > 0) {
        io_uring_cqe* cqe = nullptr;
        r = io_uring_wait_cqe(&ring, &cqe);  // room frees up as writes complete
        if (r < 0 && r != -EINTR) return Outcome::Broken;
      } else if (r != -EINTR) {
        return Outcome::Broken;
      }
      inFlight -= Reap(failed, written);
    }
    return failed ? Outcome::Failed : Outcome::Written;
  }

  // Takes every completion there is; a failed or short write sets failed.
  unsigned Reap(bool& failed, std::int64_t& written) {
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      if (cqe->res < 0 || static_cast<std::uint64_t>(cqe->res) != io_uring_cqe_get_data64(cqe))
        failed = true;
      else
        written += cqe->res;
    }
    io_uring_cq_advance(&ring, seen);
    return seen;
  }
};

ZeroWriter::ZeroWriter(std::FILE* image) : image_(image), fd_(fileno(image)) {
  std::fflush(image_);
  if (!PlainWritesForced()) ring_ = Ring::Open(fd_);
}

ZeroWriter::~ZeroWriter() = default;

ZeroWriteResult ZeroWriter::Write(std::span<const Extent> extents, const BetweenBatches& between) {
  ZeroWriteResult result;
  std::vector<Extent> batch;
  batch.reserve(kBatchWrites);
  std::int64_t batchBytes = 0;
  DataMap map(fd_);
  // Writes the batch; false when the writing stops here.
  const auto writeBatch = [&] {
    if (batch.empty()) return true;
    if (!WriteBatch(batch, result.bytesWritten)) {
      result.failed = true;
      result.error = error_;
      return false;
    }
    batch.clear();
    batchBytes = 0;
    if (between && !between(result.BytesZeroed())) {
      result.cancelled = true;
      return false;
    }
    return true;
  };
  for (const Extent& e : extents) {
    if (e.begin < 0) {
      result.failed = true;
      return result;
    }
    for (std::int64_t pos = e.begin; pos < e.end;) {
      const DataMap::Run run = map.At(pos, e.end);
      if (!run.data) {
        result.bytesInHoles += run.end - pos;
        pos = run.end;
        continue;
      }
      const std::int64_t end = std::min(run.end, pos + kChunk);
      batch.push_back({pos, end});
      batchBytes += end - pos;
      pos = end;
      if ((batch.size() == kBatchWrites || batchBytes >= kBatchBytes) && !writeBatch()) return result;
    }
  }
  writeBatch();
  return result;
}

bool ZeroWriter::WriteBatch(std::span<const Extent> writes, std::int64_t& written) {
  if (ring_) {
    const std::int64_t before = written;
    const Ring::Outcome outcome = ring_->Write(fd_, writes, written);
    if (outcome == Ring::Outcome::Written) return true;
    // The batch goes again one write at a time (zeros may be written twice): a write that
    // failed says why, and a ring that gave up is not used again.
    written = before;
    if (outcome == Ring::Outcome::Broken) ring_.reset();
  }
  for (const Extent& w : writes) {
    if (!PlainWrite(fd_, w, error_)) return false;
    written += w.Length();
  }
  return true;
}

bool ZeroWriter::Flush() {
  if (std::fflush(image_) != 0) {
    error_ = errno;
    fsync(fd_);
    return false;
  }
  if (fsync(fd_) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace vesper
