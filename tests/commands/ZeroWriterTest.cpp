// The batched zero writes of the wipe, through io_uring and through the plain fallback.

#include "core/ZeroWriter.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "builder/ImageBuilder.h"
#include "support/PlainWrites.h"
#include "support/TempDir.h"

namespace vesper::testing {
namespace {

using vesper::Extent;
using vesper::ZeroWriter;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// count stretches of 3 bytes, each after 5 bytes that must keep their 'x'.
constexpr std::int64_t kStride = 8;
// Ranges are half open and ascending: i = 0 gives 5 to 8, i = 1 gives 13 to 16. Neighbours never
// touch, so two of them cannot be joined without overwriting an 'x'.
std::vector<Extent> Stretches(int count) {
  std::vector<Extent> out;
  for (int i = 0; i < count; ++i) out.push_back({i * kStride + 5, i * kStride + 8});
  return out;
}

// The file's bytes after the first n of Stretches were zeroed.
std::string Expected(std::size_t size, int n) {
  // size must be at least 8 * n, or replace would lengthen the string or throw. For n = 2, bytes 5
  // to 7 and 13 to 15 become zero.
  std::string s(size, 'x');
  for (int i = 0; i < n; ++i) s.replace(static_cast<std::size_t>(i * kStride + 5), 3, 3, '\0');
  return s;
}

// Runs each test twice: the parameter false demands the io_uring path, true the plain writes.
class ZeroWriterTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    File f = Make(1);
    // Only the batched run can be skipped. Without a ring, the check in Writer would fail for a
    // reason that has nothing to do with the writes.
    if (!GetParam() && !ZeroWriter(f.get()).Batched()) GTEST_SKIP() << "io_uring is refused here";
  }
  // A file of size 'x' bytes, opened as mode gives.
  File Make(std::size_t size, const char* mode = "rb+") {
    const std::string bytes(size, 'x');
    // "wb" empties the file, so a second Make in one test starts afresh. The stream is closed
    // before the reopening so that its buffered bytes are in the file by then.
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return File(std::fopen(path_.c_str(), mode));
  }
  std::string Bytes() const { return builder::ReadWholeFile(path_); }
  // Batched unless the parameter asks for the plain writes.
  std::unique_ptr<ZeroWriter> Writer(std::FILE* f) {
    auto w = std::make_unique<ZeroWriter>(f);
    // Batched() must be the opposite of the parameter, so a silent fallback cannot pass as a
    // batched run.
    EXPECT_NE(w->Batched(), GetParam());
    return w;
  }

  PlainWrites plain_{GetParam()};
  TempDir dir_;
  // Must stay below dir_, since members are initialised in the order of their declaration.
  std::string path_ = (dir_ / "image.bin").string();
};

TEST_P(ZeroWriterTest, WritesEveryStretchInBatchesAndNothingElse) {
  // Two full batches and one of 100 stretches, so a partly filled last batch is covered as well.
  constexpr int kCount = 2 * ZeroWriter::kBatchWrites + 100;
  const std::size_t size = kCount * kStride + 7;
  File f = Make(size);
  const auto w = Writer(f.get());
  std::vector<std::int64_t> between;
  const auto r = w->Write(Stretches(kCount), [&](std::int64_t n) {
    between.push_back(n);
    return true;
  });
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.bytesWritten, 3 * kCount);
  const std::int64_t batch = 3 * ZeroWriter::kBatchWrites;
  // The callback gets the running total, not the size of each batch, and is called after the last
  // batch too.
  EXPECT_EQ(between, (std::vector<std::int64_t>{batch, 2 * batch, 3 * kCount}));
  EXPECT_TRUE(w->Flush());
  EXPECT_TRUE(Bytes() == Expected(size, kCount));
}

TEST_P(ZeroWriterTest, StopsBetweenBatchesWhenAsked) {
  constexpr int kCount = ZeroWriter::kBatchWrites + 10;
  const std::size_t size = kCount * kStride;
  File f = Make(size);
  const auto w = Writer(f.get());
  // Returning false after the first batch leaves the other 10 stretches unwritten, which counts as
  // cancelled and not as failed.
  const auto r = w->Write(Stretches(kCount), [](std::int64_t) { return false; });
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.bytesWritten, 3 * ZeroWriter::kBatchWrites);
  EXPECT_TRUE(Bytes() == Expected(size, ZeroWriter::kBatchWrites)) << "the second batch is never written";
}

// A long stretch goes as several writes of at most 1 MiB.
TEST_P(ZeroWriterTest, LongStretchesGoInPieces) {
  const std::int64_t mib = std::int64_t{1} << 20;
  File f = Make(3 * mib + 10);
  const auto w = Writer(f.get());
  // In pieces of at most 1 MiB this needs at least four writes. The bytes at 0 and at 3 MiB + 9
  // lie just outside the range and keep their 'x'.
  const auto r = w->Write(std::vector<Extent>{{1, 3 * mib + 9}});
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.bytesWritten, 3 * mib + 8);
  const std::string after = Bytes();
  EXPECT_EQ(after.find_first_not_of('\0', 1), static_cast<std::size_t>(3 * mib + 9));
  EXPECT_EQ(after.front(), 'x');
}

TEST_P(ZeroWriterTest, AFailedOrShortWriteFailsTheWrite) {
  {
    File f = Make(64, "rb");  // every write fails
    const auto w = Writer(f.get());
    const auto r = w->Write(Stretches(4));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.bytesWritten, 0);
  }
  {
    // The size limit cuts the stretch that crosses it short.
    File f = Make(64);
    const auto w = Writer(f.get());
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write that starts at the limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops, so it can be raised again without privileges.
    small.rlim_cur = 80;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 60 to 70 fits below the limit of 80. Of 70 to 90 only 10 bytes fit, and they are not
    // counted.
    const auto r = w->Write(std::vector<Extent>{{60, 70}, {70, 90}});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.bytesWritten, 10) << "the first stretch, not the short one";
  }
}

TEST(ZeroWriterFlush, AFailedFlushIsReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  File f(fdopen(fds[1], "wb"));
  close(fds[0]);
  ZeroWriter w(f.get());
  EXPECT_FALSE(w.Flush()) << "a pipe cannot be synced";
}

// As in a sandbox whose seccomp filter refuses io_uring: the writer falls back to plain writes
// and writes the same bytes. Runs in a child, since a filter cannot be taken off again.
TEST(ZeroWriterRefused, FallsBackWhereTheKernelRefusesTheRing) {
  TempDir dir;
  const std::string path = (dir / "image.bin").string();
  constexpr int kCount = ZeroWriter::kBatchWrites + 10;
  const std::size_t size = kCount * kStride;
  {
    File f(std::fopen(path.c_str(), "wb"));
    std::fwrite(std::string(size, 'x').data(), 1, size, f.get());
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Loads the system call's number. On a match the next statement returns EPERM; otherwise that
    // statement is skipped and the call is allowed.
    sock_filter refuseRing[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(refuseRing)), refuseRing};
    // An unprivileged process may install a filter only after it has given up gaining new
    // privileges.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(10);
    File f(std::fopen(path.c_str(), "rb+"));
    ZeroWriter w(f.get());
    if (w.Batched()) _exit(11);
    const auto r = w.Write(Stretches(kCount));
    // _exit runs no destructors or exit handlers, so the child leaves dir and the test framework's
    // state to the parent.
    _exit(r.Ok() && r.bytesWritten == 3 * kCount && w.Flush() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: the ring was set up, 12: the writes failed";
  EXPECT_TRUE(builder::ReadWholeFile(path) == Expected(size, kCount));
}

INSTANTIATE_TEST_SUITE_P(Writes, ZeroWriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Batched"; });

}  // namespace
}  // namespace vesper::testing
