#include "DiscStructures.h"

#include "GCISO.h"

namespace vesper {

std::int64_t DolEndByItsHeader(GCISO& iso, std::int64_t dolOffset) {
  ondisc::DolHeader header;
  iso.ReadAt(dolOffset, &header, sizeof header);
  return dolOffset + header.End();
}

}  // namespace vesper
