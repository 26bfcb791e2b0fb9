#pragma once
// The layout of an open image as one read of its table gives it (the table, the model of used
// space and what the check finds on them), and the trusted layout: the one a writing command
// works from, and the only way to an ImageWriter.

#include <optional>
#include <vector>

#include "GCISO.h"
#include "ImageCheck.h"
#include "ImageWriter.h"
#include "Toc.h"
#include "UsedSpace.h"

namespace vesper {

// One read of the table of the open image, the model of used space built from it, and what
// the check finds on them.
struct ImageLayout {
  Toc toc;
  UsedSpace space;
  std::vector<ImageProblem> problems;

  static ImageLayout Read(GCISO& iso);
  // The problems that forbid writing, in the order of the list.
  std::vector<const ImageProblem*> Blocking() const;
};

struct LayoutCheck;

// A layout of a plain image in which the check found nothing that forbids writing. Only
// CheckLayoutForWriting makes one, so a step that takes it cannot be reached on a damaged image
// or a container; and it alone hands out the writer of its image.
class TrustedLayout {
 public:
  const Toc& toc() const { return layout_.toc; }
  const UsedSpace& space() const { return layout_.space; }
  GCISO& Image() const { return *iso_; }

  // A writer into the image (see ImageWriter.h).
  ImageWriter Writer() const;

 private:
  TrustedLayout(GCISO& iso, ImageLayout layout) : iso_(&iso), layout_(std::move(layout)) {}
  friend LayoutCheck CheckLayoutForWriting(GCISO& iso);

  GCISO* iso_;
  ImageLayout layout_;
};

struct LayoutCheck {
  std::optional<TrustedLayout> trusted;
  // Without trust: the layout read, whose Blocking() names the damage (nothing is read of a
  // container or of a closed image, which are never trusted).
  ImageLayout layout;
};

// Reads the layout of the image and checks it, as every writing command does before it writes.
LayoutCheck CheckLayoutForWriting(GCISO& iso);

}  // namespace vesper
