#pragma once
// The writes of a structural change, in the order that keeps the image valid: new bytes go
// into free space (Write, CopyFromHost, CopyWithin), Flush makes them durable, then one small
// Write switches the image to them, and a last Flush makes the switch durable. When anything
// fails before the switch, Abandon puts back the image's length if it had grown. Every write
// goes through the image's writer, which only a trusted layout hands out.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/GCISO.h"
#include "core/ImageWriter.h"
#include "core/TrustedLayout.h"

namespace vesper::commands {

class StructureWriter {
 public:
  enum class Failure { None, Write, HostRead, HostChanged };

  explicit StructureWriter(const TrustedLayout& layout);

  bool Write(std::int64_t offset, std::string_view bytes);
  // Copies exactly size bytes of host to offset; a host that turns out shorter or longer is
  // HostChanged. progress gets the bytes copied by this call so far.
  bool CopyFromHost(std::FILE* host, std::int64_t size, std::int64_t offset,
                    const std::function<void(std::int64_t)>& progress = {});
  // Copies length bytes of the image from one place to another (the stretches do not overlap).
  bool CopyWithin(std::int64_t from, std::int64_t length, std::int64_t to);
  // Makes the image size bytes long when it is shorter (the new bytes read as zero and, where
  // the file system allows, take no space).
  bool Extend(std::int64_t size);
  // fflush and fsync.
  bool Flush();
  // After a failure before the switch: the image gets back its length of before.
  void Abandon();

  Failure LastFailure() const { return failure_; }
  // The system's reason (errno) for the last failed write or flush; 0 when it gave none.
  int LastError() const { return error_; }

  // For tests: the nth write from now on (counting from 1, in every writer) fails, as a disk
  // that fails or a process that stops there would leave it; 0 turns it off.
  static void FailWriteForTesting(int nth);

 private:
  bool Fail(Failure f);

  GCISO& iso_;
  ImageWriter writer_;
  std::int64_t originalSize_;
  Failure failure_ = Failure::None;
  int error_ = 0;
};

}  // namespace vesper::commands
