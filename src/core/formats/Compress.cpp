#include "Compress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "FormatText.h"

using vesper::formats::Cat;

namespace vesper {

namespace {

struct ZstdContextFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// One context per thread: a context's tables are large and made once.
ZSTD_CCtx* ThreadZstdContext() {
  thread_local std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context(ZSTD_createCCtx());
  return context.get();
}

lzma_options_lzma LzmaOptions(int level, std::uint32_t dictionary) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, static_cast<std::uint32_t>(level));
  options.dict_size = dictionary;
  return options;
}

}  // namespace

Compressor::Compressor(WiaMethod method, int level, std::uint32_t blockSize) : method_(method), level_(level) {
  if (method != WiaMethod::Lzma && method != WiaMethod::Lzma2) return;
  // A block never refers back past its own start: a dictionary larger than the block is
  // memory for nothing, for the writer and every reader.
  lzma_options_lzma preset{};
  lzma_lzma_preset(&preset, static_cast<std::uint32_t>(level));
  dictionary_ = std::max<std::uint32_t>(std::min<std::uint32_t>(preset.dict_size, blockSize), LZMA_DICT_SIZE_MIN);
  lzma_options_lzma options = LzmaOptions(level, dictionary_);
  lzma_filter filter{method == WiaMethod::Lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options};
  std::uint32_t size = 0;
  lzma_properties_size(&size, &filter);
  properties_.resize(size);
  lzma_properties_encode(&filter, properties_.data());
}

bool Compressor::Compress(std::span<const unsigned char> in, std::vector<unsigned char>& out, std::string& why) const {
  switch (method_) {
    case WiaMethod::None:
    case WiaMethod::Purge:
      out.assign(in.begin(), in.end());
      return true;
    case WiaMethod::Zstd: {
      out.resize(ZSTD_compressBound(in.size()));
      ZSTD_CCtx* context = ThreadZstdContext();
      if (context == nullptr) {
        why = "zstd: out of memory";
        return false;
      }
      const std::size_t n = ZSTD_compressCCtx(context, out.data(), out.size(), in.data(), in.size(), level_);
      if (ZSTD_isError(n)) {
        why = Cat("zstd: ", ZSTD_getErrorName(n));
        return false;
      }
      out.resize(n);
      return true;
    }
    case WiaMethod::Bzip2: {
      if (in.size() > UINT_MAX / 2) {
        why = "block too large for bzip2";
        return false;
      }
      unsigned int length = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
      out.resize(length);
      const int ret = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                               const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                               static_cast<unsigned int>(in.size()), level_, 0, 0);
      if (ret != BZ_OK) {
        why = Cat("bzip2: error ", ret);
        return false;
      }
      out.resize(length);
      return true;
    }
    case WiaMethod::Lzma:
    case WiaMethod::Lzma2: {
      lzma_options_lzma options = LzmaOptions(level_, dictionary_);
      lzma_filter filters[2] = {{method_ == WiaMethod::Lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options},
                                {LZMA_VLI_UNKNOWN, nullptr}};
      out.resize(in.size() + in.size() / 16 + 4096);
      std::size_t position = 0;
      const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &position, out.size());
      if (ret != LZMA_OK) {
        why = Cat(method_ == WiaMethod::Lzma2 ? "LZMA2" : "LZMA", ": error ", static_cast<int>(ret));
        return false;
      }
      out.resize(position);
      return true;
    }
  }
  why = "unknown compression";
  return false;
}

bool DeflateZlib(std::span<const unsigned char> in, int level, std::vector<unsigned char>& out, std::string& why) {
  if (in.size() > UINT_MAX / 2) {
    why = "block too large for zlib";
    return false;
  }
  uLongf length = compressBound(static_cast<uLong>(in.size()));
  out.resize(length);
  const int ret = compress2(out.data(), &length, in.data(), static_cast<uLong>(in.size()), level);
  if (ret != Z_OK) {
    why = Cat("zlib: error ", ret);
    return false;
  }
  out.resize(length);
  return true;
}

}  // namespace vesper
