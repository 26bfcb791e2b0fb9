/*
 * Each stream is a small state machine under one mutex: runs queue chunks and ask for an end, and
 * the engine thread carries it out. Its loop settles the ending streams, takes a slice of each
 * waiting stream's oldest chunk, hashes the slices together without the lock, then gives back the
 * chunks used up. A run calls Open, then Feed, then either Finish or Abandon.
 */
#include "hash/Md5Engine.h"

#include <algorithm>
#include <stdexcept>

namespace vesper::hash {

namespace {

// The most of a chunk one pass takes, so that a stream whose chunk ends is refilled soon while
// the others go on.
constexpr std::size_t kSlice = std::size_t{128} << 10;

}  // namespace

Md5Engine::Md5Engine(std::size_t streams, Md5Lanes::Kernel kernel)
    : lanes_(streams, kernel), streams_(streams), thread_([this] { Run(); }) {}

Md5Engine::~Md5Engine() {
  {
    // Set under the lock, so the thread cannot miss it between testing stop_ and starting to wait.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

std::size_t Md5Engine::Open() {
  std::unique_lock lock(mutex_);
  const auto free = [&] {
    return std::find_if(streams_.begin(), streams_.end(), [](const Stream& s) { return s.state == State::Free; });
  };
  changed_.wait(lock, [&] { return free() != streams_.end(); });
  const auto at = free();
  at->state = State::Open;
  return static_cast<std::size_t>(at - streams_.begin());
}

void Md5Engine::Feed(std::size_t stream, std::span<const std::uint8_t> chunk, std::function<void()> hashed) {
  // Queued, an empty chunk would never leave the front, since Run skips empty inputs when it
  // advances.
  if (chunk.empty()) {
    if (hashed) hashed();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    Stream& s = streams_.at(stream);
    if (s.state != State::Open) throw std::logic_error("MD5 engine: bytes for a stream that is not open");
    s.chunks.push_back({chunk, 0, std::move(hashed)});
  }
  work_.notify_one();
}

Md5Digest Md5Engine::Finish(std::size_t stream) {
  std::unique_lock lock(mutex_);
  Stream& s = streams_.at(stream);
  s.state = State::Finishing;
  work_.notify_one();
  // Finished is kept apart from Free so that Open cannot hand out the slot before the digest is
  // read.
  changed_.wait(lock, [&] { return s.state == State::Finished; });
  s.state = State::Free;
  // Waiters in Open, Finish and Abandon share changed_; waking just one could pick the wrong one.
  changed_.notify_all();
  return s.digest;
}

void Md5Engine::Abandon(std::size_t stream) {
  std::unique_lock lock(mutex_);
  Stream& s = streams_.at(stream);
  s.state = State::Abandoning;
  work_.notify_one();
  changed_.wait(lock, [&] { return s.state == State::Free; });
}

void Md5Engine::Run() {
  std::vector<std::span<const std::uint8_t>> input(streams_.size());
  std::vector<std::function<void()>> hashed;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Streams that end: between passes, so no pass reads their bytes any more.
    bool ended = false;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      Stream& s = streams_[i];
      if (s.state == State::Abandoning) {
        s.chunks.clear();
        lanes_.Reset(i);
        s.state = State::Free;
        ended = true;
      } else if (s.state == State::Finishing && s.chunks.empty()) {
        s.digest = lanes_.Final(i);
        lanes_.Reset(i);
        s.state = State::Finished;
        ended = true;
      }
    }
    if (ended) changed_.notify_all();

    bool any = false;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      const Stream& s = streams_[i];
      input[i] = {};
      if (s.chunks.empty() || (s.state != State::Open && s.state != State::Finishing)) continue;
      const Chunk& chunk = s.chunks.front();
      // A chunk of 1 MiB takes eight passes of 128 KiB, its offset growing each time.
      input[i] = chunk.bytes.subspan(chunk.offset, std::min(kSlice, chunk.bytes.size() - chunk.offset));
      any = true;
    }
    if (!any) {
      // Tested only when no stream has input, so queued chunks are hashed before the thread ends.
      if (stop_) return;
      work_.wait(lock);
      continue;
    }

    // Runs can feed meanwhile; only this thread removes chunks, so the slices' chunks stay queued.
    lock.unlock();
    lanes_.Update(input);
    lock.lock();
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      // A stream fed during the pass has an empty input here, so its new chunk is not advanced by
      // mistake.
      if (input[i].empty()) continue;
      Chunk& chunk = streams_[i].chunks.front();
      chunk.offset += input[i].size();
      if (chunk.offset < chunk.bytes.size()) continue;
      if (chunk.hashed) hashed.push_back(std::move(chunk.hashed));
      streams_[i].chunks.pop_front();
    }
    // Given back outside the lock: a run's own lock may be taken in there.
    lock.unlock();
    for (auto& call : hashed) call();
    hashed.clear();
    // A notice sent while the lock was off is not lost: the loop looks at every stream again
    // before it waits.
    lock.lock();
  }
}

}  // namespace vesper::hash
