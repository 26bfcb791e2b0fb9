/*
 * Reads the header's table fields, then the table bytes they point to, as one value that can be
 * compared with a later reading.
 */
#include "commands/TableSnapshot.h"

#include <algorithm>

#include "core/Layout.h"

namespace vesper::commands {

TableSnapshot TakeTableSnapshot(GCISO& iso) {
  TableSnapshot snapshot;
  iso.ReadAt(layout::kDolOffsetField, snapshot.headerFields.data(), snapshot.headerFields.size());
  const std::int64_t offset = iso.GetTocOffset();
  const std::int64_t size = iso.GetTocSize();
  const std::int64_t inside = std::int64_t{iso.GetImageSize()} - offset;
  const std::int64_t length = std::min({size, inside, static_cast<std::int64_t>(kMaxSnapshotToc)});
  // An offset past the image's end makes inside negative, so toc stays empty.
  if (offset >= 0 && length > 0) {
    snapshot.toc.resize(static_cast<std::size_t>(length));
    // The second resize drops the tail when ReadAt delivers fewer bytes than asked.
    snapshot.toc.resize(iso.ReadAt(offset, snapshot.toc.data(), snapshot.toc.size()));
  }
  return snapshot;
}

}  // namespace vesper::commands
