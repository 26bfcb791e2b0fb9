#include "hash/Md5Engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "hash/FileHasher.h"

namespace vesper::hash {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Bytes from memory, each read cut `shortBy` bytes short (chunks off the 64-byte grid); a read
// at or past failAt fails with EIO.
ByteSource Memory(const std::vector<std::uint8_t>& bytes, std::size_t shortBy = 0, std::uint64_t failAt = ~0ull) {
  return {bytes.size(), [&bytes, shortBy, failAt](std::uint64_t offset, std::uint8_t* dst,
                                                  std::size_t n) -> std::int64_t {
            if (offset >= failAt) {
              errno = EIO;
              return -1;
            }
            const std::size_t got = std::min<std::size_t>(n > shortBy ? n - shortBy : n, bytes.size() - offset);
            std::memcpy(dst, bytes.data() + offset, got);
            return static_cast<std::int64_t>(got);
          }};
}

// Runs all at once, each on a thread of its own; fails instead of hanging.
std::vector<HashOutcome> RunAll(const std::vector<std::function<HashOutcome()>>& runs) {
  std::vector<std::future<HashOutcome>> futures;
  for (const auto& run : runs) futures.push_back(std::async(std::launch::async, run));
  std::vector<HashOutcome> out;
  for (auto& f : futures) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "a run never ended";
      std::abort();  // the threads cannot be left behind
    }
    out.push_back(f.get());
  }
  return out;
}

// More runs than the engine has room for, of sizes around the chunks (1 MiB), some read in
// pieces that end off the 64-byte grid: each gets the digests it gets on its own.
TEST(Md5Engine, SharedRunsGetTheDigestsOfLoneRuns) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {1, 0}, {(1 << 20) - 1, 0}, {1 << 20, 0}, {(3 << 20) + 77, 0}, {(2 << 20) + 5, 13}, {5000, 3},
  };
  std::vector<std::vector<std::uint8_t>> data;
  for (std::size_t i = 0; i < cases.size(); ++i) data.push_back(Noise(cases[i].first, static_cast<unsigned>(i)));

  Md5Engine engine(3);
  std::vector<std::function<HashOutcome()>> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runs.push_back([&, i] { return HashWhole(Memory(data[i], cases[i].second), {}, kAllDigests, &engine); });
  }
  // A run that leaves MD5 out, longer than the ring, beside them.
  const std::vector<std::uint8_t> noMd5 = Noise(12 << 20, 99);
  runs.push_back([&] { return HashWhole(Memory(noMd5), {}, DigestSet(kCrc32 | kSha1), &engine); });
  const std::vector<HashOutcome> shared = RunAll(runs);
  ASSERT_EQ(shared.back().status, HashStatus::Done);
  EXPECT_EQ(Hex(shared.back().digests.sha1), Hex(HashWhole(Memory(noMd5)).digests.sha1));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "size " << cases[i].first);
    const HashOutcome alone = HashWhole(Memory(data[i]));
    ASSERT_EQ(shared[i].status, HashStatus::Done);
    EXPECT_EQ(Hex(shared[i].digests.md5), Hex(alone.digests.md5));
    EXPECT_EQ(Hex(shared[i].digests.sha1), Hex(alone.digests.sha1));
    EXPECT_EQ(shared[i].digests.crc32, alone.digests.crc32);
  }
}

// A run stopped by its caller and a run whose read fails end while the others go on, and
// leave their lane fit for the run after them.
TEST(Md5Engine, StoppedAndFailedRunsEndWithoutHoldingTheOthers) {
  const std::vector<std::uint8_t> bytes = Noise(12 << 20, 7);
  const std::string md5 = Hex(HashWhole(Memory(bytes)).digests.md5);
  const auto stopped = [&](Md5Engine& engine) {
    const auto early = [](std::uint64_t done, std::uint64_t) { return done < (3 << 20); };
    const HashOutcome out = HashWhole(Memory(bytes), early, kAllDigests, &engine);
    EXPECT_EQ(out.status, HashStatus::Cancelled);
    return out;
  };
  const auto failed = [&](Md5Engine& engine) {
    const HashOutcome out = HashWhole(Memory(bytes, 0, 5 << 20), {}, kAllDigests, &engine);
    EXPECT_EQ(out.status, HashStatus::ReadFailed);
    EXPECT_EQ(out.error, EIO);
    return out;
  };
  const auto good = [&](Md5Engine& engine) {
    const HashOutcome out = HashWhole(Memory(bytes), {}, kAllDigests, &engine);
    EXPECT_EQ(out.status, HashStatus::Done);
    EXPECT_EQ(Hex(out.digests.md5), md5);
    return out;
  };

  Md5Engine one(1);  // one lane: each run takes it over from the one before
  RunAll({[&] { return stopped(one); }});
  RunAll({[&] { return good(one); }});
  RunAll({[&] { return failed(one); }});
  RunAll({[&] { return good(one); }});

  Md5Engine three(3);
  RunAll({[&] { return stopped(three); }, [&] { return failed(three); }, [&] { return good(three); }});
}

}  // namespace
}  // namespace vesper::hash
