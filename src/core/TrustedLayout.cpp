/*
 * Builds the layout in dependency order, table first, then used space, then the check on both, and
 * grants trust only when nothing blocks writing.
 */
#include "TrustedLayout.h"

namespace vesper {

ImageLayout ImageLayout::Read(GCISO& iso) {
  ImageLayout layout;
  layout.toc = Toc::Read(iso);
  layout.space = UsedSpace::Read(iso, layout.toc);
  layout.problems = CheckImage(iso, layout.toc, layout.space);
  return layout;
}

std::vector<const ImageProblem*> ImageLayout::Blocking() const {
  std::vector<const ImageProblem*> out;
  for (const ImageProblem& p : problems) {
    if (p.BlocksWriting()) out.push_back(&p);
  }
  return out;
}

ImageWriter TrustedLayout::Writer() const { return ImageWriter(iso_->Stream()); }

LayoutCheck CheckLayoutForWriting(GCISO& iso) {
  LayoutCheck check;
  // Here the layout stays empty and so does Blocking(), so callers must look at trusted to learn
  // whether writing is allowed.
  if (!iso.IsOpen() || iso.IsContainer()) return check;
  check.layout = ImageLayout::Read(iso);
  if (check.layout.Blocking().empty()) {
    check.trusted = TrustedLayout(iso, std::move(check.layout));
    check.layout = {};
  }
  return check;
}

}  // namespace vesper
