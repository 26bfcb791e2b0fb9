/*
 * Building a scene writes the image into the temporary folder and opens it, after which a test
 * queues its answers on the port and runs a command. The byte helpers read the file on disk
 * through the builder rather than through the session, so expected data does not depend on the
 * code being tested.
 */
#pragma once
// A small image from the image builder, opened in a Session as the window opens it, with a
// scripted Port and a temporary folder for the outputs.

#include <filesystem>
#include <string>

#include "ScriptedPort.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "commands/Session.h"

namespace vesper::testing {

inline builder::ImageSpec SmallDiscSpec() {
  using builder::Node;
  builder::ImageSpec desc;
  desc.dol = std::string(300, '\x44');
  desc.dolRoom = 0x1000;
  desc.apploader = std::string(0x20 - 11, '\0') + "apploader code";  // after a header of zeros
  desc.fillGaps = true;
  desc.root = {
      Node::File("a.txt", "alpha"),
      Node::File("empty.bin", ""),
      Node::Folder("sub", {Node::Sized("c.bin", 9000, 3), Node::Folder("deep", {Node::File("d.txt", "delta")})}),
      Node::Folder("void", {}),
      Node::File("e.txt", "epsilon"),
  };
  return desc;
}

// Member order matters: the image path needs the folder, and building the image needs the path.
// Destruction runs in reverse, so the session lets go of the image before the folder object is
// destroyed.
struct ExtractScene {
  TempDir dir;
  std::filesystem::path imagePath = dir / "disc.gcm";
  builder::BuiltImage built;
  commands::Session session;
  ScriptedPort port;

  explicit ExtractScene(const builder::ImageSpec& desc = SmallDiscSpec())
      : built(builder::BuildImage(desc, imagePath)) {
    Open();
  }

  void Open() {
    session.Iso = std::make_unique<GCISO>();
    session.IsoOpen = session.Iso->Open(imagePath.string());
  }
  void Close() {
    session.Iso.reset();
    session.IsoOpen = false;
  }

  std::string ImageBytes(std::uint64_t offset, std::uint64_t length) const {
    return builder::ReadBytes(imagePath, offset, length);
  }
  std::string FileBytes(const std::string& path) const {
    // Offset and length come from the builder's record, so later patches to the table on disk do
    // not change them.
    const auto& e = built.entries.at(built.IndexOf(path));
    return ImageBytes(e.offset, e.length);
  }
  commands::SelectedNode NodeOf(const std::string& path) const {
    const std::size_t i = built.IndexOf(path);
    return {built.entries[i].name, i};
  }
};

inline std::string ReadFile(const std::filesystem::path& p) { return builder::ReadWholeFile(p); }

}  // namespace vesper::testing
