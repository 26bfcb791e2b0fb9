#include "hash/FileHasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hash/Md5Engine.h"

namespace vesper::hash {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kSlots = 8;
constexpr std::size_t kHashers = 3;

// Reads up to n bytes at offset, retrying short reads; the count read, or -1 with errno set.
ssize_t ReadFully(int fd, std::uint8_t* dst, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, dst + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The ring of buffers between the reader and the hashers. Chunk c lives in slot c % kSlots;
// the reader may fill chunk c once every hasher is done with chunk c - kSlots.
class Ring {
 public:
  // Only the hashers in `active` take chunks; the reader never waits for the others.
  explicit Ring(std::array<bool, kHashers> active) : slots_(kSlots, std::vector<std::uint8_t>(kChunkSize)) {
    for (std::size_t who = 0; who < kHashers; ++who) {
      if (!active[who]) consumed_[who] = kIdle;
    }
  }

  // The buffer for the next chunk, once it is free; null when the run was stopped.
  std::uint8_t* NextToFill() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return stopped_ || produced_ - Slowest() < kSlots; });
    return stopped_ ? nullptr : slots_[produced_ % kSlots].data();
  }
  void Filled(std::size_t length) {
    {
      std::lock_guard lock(mutex_);
      lengths_[produced_ % kSlots] = length;
      ++produced_;
    }
    filled_.notify_all();
  }
  void Finish(bool stop) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      stopped_ = stopped_ || stop;
    }
    filled_.notify_all();
    freed_.notify_all();
  }

  // Hasher `who` is done with its oldest chunk (a hasher that is handed the chunks as they are
  // filled, not one that drains them).
  void Release(std::size_t who) {
    {
      std::lock_guard lock(mutex_);
      ++consumed_[who];
    }
    freed_.notify_one();
  }

  // Hasher `who` takes its chunks in order until the reader finishes or stops.
  template <class Consume>
  void Drain(std::size_t who, Consume consume) {
    for (;;) {
      std::span<const std::uint8_t> chunk;
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return stopped_ || finished_ || consumed_[who] < produced_; });
        if (stopped_ || consumed_[who] == produced_) return;
        const std::size_t slot = consumed_[who] % kSlots;
        chunk = {slots_[slot].data(), lengths_[slot]};
      }
      consume(chunk);
      {
        std::lock_guard lock(mutex_);
        ++consumed_[who];
      }
      freed_.notify_one();
    }
  }

 private:
  static constexpr std::uint64_t kIdle = ~std::uint64_t{0};  // a hasher that takes no chunks

  std::uint64_t Slowest() const { return *std::min_element(consumed_.begin(), consumed_.end()); }

  std::mutex mutex_;
  std::condition_variable filled_, freed_;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::array<std::size_t, kSlots> lengths_{};
  std::uint64_t produced_ = 0;
  std::array<std::uint64_t, kHashers> consumed_{};
  bool finished_ = false;
  bool stopped_ = false;
};

ByteSource FileSource(int fd) {
  return {0, [fd](std::uint64_t offset, std::uint8_t* dst, std::size_t n) -> std::int64_t {
            return ReadFully(fd, dst, n, offset);
          }};
}

}  // namespace

HashOutcome HashWholeFile(int fd, const HashProgress& progress, DigestSet which, Md5Engine* md5) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    HashOutcome out;
    out.status = HashStatus::ReadFailed;
    out.error = errno;
    return out;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ByteSource source = FileSource(fd);
  source.size = static_cast<std::uint64_t>(st.st_size);
  return HashWhole(source, progress, which, md5);
}

HashOutcome HashWhole(const ByteSource& source, const HashProgress& progress, DigestSet which, Md5Engine* md5Engine) {
  HashOutcome out;
  const std::uint64_t total = source.size;

  // Hasher 0 is MD5: a thread of its own, or the engine, which gives each chunk back as it is
  // hashed.
  const std::array<bool, kHashers> active{(which & kMd5) != 0, (which & kSha1) != 0, (which & kCrc32) != 0};
  if (!active[0]) md5Engine = nullptr;
  Ring ring(active);
  Crc32 crc;
  EvpHasher md5(EvpHasher::Kind::Md5), sha1(EvpHasher::Kind::Sha1);
  const std::size_t stream = md5Engine ? md5Engine->Open() : 0;
  std::vector<std::jthread> hashers;
  if (active[0] && !md5Engine) hashers.emplace_back([&] { ring.Drain(0, [&](auto chunk) { md5.Update(chunk); }); });
  if (active[1]) hashers.emplace_back([&] { ring.Drain(1, [&](auto chunk) { sha1.Update(chunk); }); });
  if (active[2]) hashers.emplace_back([&] { ring.Drain(2, [&](auto chunk) { crc.Update(chunk); }); });

  std::uint64_t done = 0;
  while (done < total) {
    std::uint8_t* buffer = ring.NextToFill();
    if (!buffer) break;  // only the reader stops the ring, so this is defensive
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, total - done));
    const std::int64_t got = source.read(done, buffer, want);
    if (got <= 0) {  // an error, or the file got shorter under us
      out.status = HashStatus::ReadFailed;
      out.error = got < 0 ? errno : 0;
      break;
    }
    ring.Filled(static_cast<std::size_t>(got));
    if (md5Engine) md5Engine->Feed(stream, {buffer, static_cast<std::size_t>(got)}, [&ring] { ring.Release(0); });
    done += static_cast<std::uint64_t>(got);
    if (progress && !progress(done, total)) {
      out.status = HashStatus::Cancelled;
      break;
    }
  }
  ring.Finish(out.status != HashStatus::Done);
  for (auto& t : hashers) t.join();
  if (out.status != HashStatus::Done) {
    if (md5Engine) md5Engine->Abandon(stream);
    return out;
  }

  out.digests.computed = which;
  out.digests.size = total;
  if (active[2]) out.digests.crc32 = crc.Value();
  if (md5Engine) {
    out.digests.md5 = md5Engine->Finish(stream);
  } else if (active[0]) {
    md5.Final(out.digests.md5);
  }
  if (active[1]) sha1.Final(out.digests.sha1);
  return out;
}

std::optional<StretchDigests> HashStretch(int fd, std::uint64_t offset, std::uint64_t length) {
  return HashStretch(FileSource(fd), offset, length);
}

std::optional<StretchDigests> HashStretch(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
  Crc32 crc;
  EvpHasher sha1(EvpHasher::Kind::Sha1);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    const std::int64_t got = source.read(offset + done, buffer.data(), want);
    if (got < 0) return std::nullopt;
    std::fill(buffer.begin() + got, buffer.begin() + static_cast<std::ptrdiff_t>(want), std::uint8_t{0});
    const std::span<const std::uint8_t> chunk(buffer.data(), want);
    crc.Update(chunk);
    sha1.Update(chunk);
    done += want;
  }
  StretchDigests out;
  out.crc32 = crc.Value();
  sha1.Final(out.sha1);
  return out;
}

}  // namespace vesper::hash
