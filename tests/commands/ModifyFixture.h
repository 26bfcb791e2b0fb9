#pragma once
// Shared set-up of the tests of the commands that change the image in place: a scratch folder,
// an image built from a description and opened in a Session, host files, and byte checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/ImageBuilder.h"
#include "commands/Session.h"
#include "core/ByteOrder.h"
#include "core/GCISO.h"
#include "support/ScriptedPort.h"
#include "support/TempDir.h"

namespace vesper::testing {

class ModifyTest : public ::testing::Test {
 public:
  void TearDown() override { session.Iso.reset(); }

  // Builds the image and opens it as the window would ("rb+"), or read-only.
  void Build(const builder::ImageSpec& desc, OpenMode mode = OpenMode::ReadWrite) {
    built = builder::BuildImage(desc, dir_ / "image.gcm");
    Reopen(mode);
  }
  void Reopen(OpenMode mode = OpenMode::ReadWrite) {
    session.Iso = std::make_unique<GCISO>();
    ASSERT_TRUE(session.Iso->Open(built.path.string(), mode));
    session.IsoOpen = true;
  }

  std::string HostFile(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string Missing() const { return (dir_ / "missing.bin").string(); }
  const std::filesystem::path& Dir() const { return dir_.path(); }

  std::string ImageBytes() const { return builder::ReadWholeFile(built.path); }

  commands::SelectedNode Node(const std::string& path) const {
    const std::size_t index = built.IndexOf(path);
    return {built.entries[index].name, index};
  }
  const builder::BuiltEntry& Entry(const std::string& path) const { return built.entries[built.IndexOf(path)]; }
  std::int64_t EntryPosition(std::size_t index) const {
    return std::int64_t{built.tocOffset} + 12 * static_cast<std::int64_t>(index);
  }
  std::uint32_t LengthField(std::size_t index) const {
    const std::string b = builder::ReadBytes(built.path, static_cast<std::uint64_t>(EntryPosition(index)) + 8, 4);
    return ReadBe32(reinterpret_cast<const unsigned char*>(b.data()));
  }

  builder::BuiltImage built;
  commands::Session session;
  ScriptedPort port;

 private:
  TempDir dir_;
};

// Positions where two images differ (at most the first few), for readable failures.
inline std::vector<std::size_t> Differences(const std::string& a, const std::string& b, std::size_t max = 8) {
  std::vector<std::size_t> at;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n && at.size() < max; ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) at.push_back(i);
  }
  return at;
}

// A was changed only inside [begin, end) compared with b.
inline ::testing::AssertionResult ChangedOnlyIn(const std::string& after, const std::string& before, std::size_t begin,
                                                std::size_t end) {
  if (after.size() != before.size()) {
    return ::testing::AssertionFailure() << "size changed from " << before.size() << " to " << after.size();
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if ((i < begin || i >= end) && after[i] != before[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " changed outside [" << begin << ", " << end << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vesper::testing
