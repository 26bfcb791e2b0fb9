#pragma once
// The one owner of a C stream: closes it when it goes out of scope.

#include <cstdio>
#include <memory>

namespace vesper {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace vesper
