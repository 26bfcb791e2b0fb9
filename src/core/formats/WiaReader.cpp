/*
 * Opens a WIA file by reading its layout and handing a ContainerReader a piece source that reads a
 * group, decodes it to the piece's exact size and puts the disc's head over it.
 */
#include "WiaReader.h"

#include "ContainerReader.h"
#include "WiaLayout.h"

namespace vesper {

namespace {

class WiaGroups final : public WiaPieces {
 public:
  using WiaPieces::WiaPieces;

  bool Decode(const DiscPiece& piece, std::vector<unsigned char>& out, std::string& why) const override {
    const WiaLayout::Group& group = layout_.groups[static_cast<std::size_t>(piece.key)];
    std::vector<unsigned char> stored;
    if (!ReadStored(group, stored, why)) return false;
    // The size must be set before decoding, since DecodeStored fills out to the length it finds.
    out.resize(static_cast<std::size_t>(piece.size));
    if (!layout_.DecodeStored(stored, out, why)) return false;
    PutDiscHead(piece, out);
    return true;
  }
};

}  // namespace

std::unique_ptr<DiscReader> OpenWia(std::FILE* stream, std::string& error) {
  std::optional<WiaLayout> layout = ReadWiaLayout(stream, false, error);
  if (!layout) return nullptr;
  // Taken before the layout is moved from below.
  const ContainerInfo info = layout->Info();
  return std::make_unique<ContainerReader>(info, std::make_unique<WiaGroups>(stream, std::move(*layout)));
}

}  // namespace vesper
