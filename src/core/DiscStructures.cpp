/*
 * Reads the DOL and apploader headers from the image and lets their structures work out how far
 * each reaches.
 */
#include "DiscStructures.h"

#include "GCISO.h"

namespace vesper {

std::int64_t DolEndByItsHeader(GCISO& iso, std::int64_t dolOffset) {
  ondisc::DolHeader header;
  iso.ReadAt(dolOffset, &header, sizeof header);
  return dolOffset + header.End();
}

std::int64_t DolRoomEnd(GCISO& iso, std::int64_t dolOffset, std::int64_t tocOffset, std::int64_t imageSize) {
  if (tocOffset >= dolOffset) return tocOffset;
  // The outer max keeps the room from being negative when the image ends before the DOL.
  return std::max(dolOffset, std::min(DolEndByItsHeader(iso, dolOffset), imageSize));
}

std::int64_t ApploaderAreaSize(GCISO& iso) {
  ondisc::ApploaderHeader header;
  iso.ReadAt(layout::kApploaderOffset, &header, sizeof header);
  return header.AreaSize();
}

}  // namespace vesper
