#pragma once
// One thread that computes the MD5 of several runs going on side by side (the images a library
// scan reads at once): each run hands over its chunks as it reads them, and the thread advances
// every stream that has bytes waiting together, in the lanes of Md5Lanes, giving each chunk back
// once it is hashed. Memory: the lanes' state; the chunks stay the runs' own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "hash/Digests.h"
#include "hash/Md5Lanes.h"

namespace vesper::hash {

class Md5Engine {
 public:
  // Room for `streams` runs at once.
  explicit Md5Engine(std::size_t streams, Md5Lanes::Kernel kernel = Md5Lanes::Kernel::Best);
  // Every stream must have been finished or abandoned.
  ~Md5Engine();
  Md5Engine(const Md5Engine&) = delete;
  Md5Engine& operator=(const Md5Engine&) = delete;

  // Starts a stream; waits while all the room is taken.
  std::size_t Open();
  // The next bytes of the stream. They must stay as they are until `hashed` is called, on the
  // engine's thread, once they are no longer read; a stream's chunks are hashed in the order
  // given. An empty chunk is given back at once, on the calling thread.
  void Feed(std::size_t stream, std::span<const std::uint8_t> chunk, std::function<void()> hashed);
  // Waits until every chunk fed is hashed; the stream's digest. The stream ends.
  Md5Digest Finish(std::size_t stream);
  // Ends the stream without a digest. Chunks not hashed yet are dropped without their `hashed`
  // call; once this returns the engine reads none of the stream's chunks.
  void Abandon(std::size_t stream);

 private:
  struct Chunk {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::function<void()> hashed;
  };
  enum class State { Free, Open, Finishing, Abandoning, Finished };
  struct Stream {
    State state = State::Free;
    std::deque<Chunk> chunks;
    Md5Digest digest{};
  };

  void Run();

  Md5Lanes lanes_;  // the engine thread's alone
  std::mutex mutex_;
  std::condition_variable work_;     // for the engine: bytes or a stream's end
  std::condition_variable changed_;  // for the runs: a stream finished, ended or freed
  std::vector<Stream> streams_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace vesper::hash
