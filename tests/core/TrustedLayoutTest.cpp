// The image's writer comes only from a trusted layout, and the check trusts only a sound plain
// image: a damaged one, a container or a closed image get no writer.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>

#include "ContainerFiles.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/Layout.h"
#include "core/TrustedLayout.h"

using namespace vesper;
namespace vt = vesper::testing;

namespace {

// What could hand a command the image's file without the check.
template <typename T>
concept GivesOutItsStream = requires(const T& iso) { iso.GetFile(); } || requires(const T& iso) { iso.Stream(); };
static_assert(!GivesOutItsStream<GCISO>);
static_assert(!std::is_constructible_v<ImageWriter, std::FILE*>);
static_assert(!std::is_constructible_v<TrustedLayout, GCISO&, ImageLayout>);
static_assert(!std::is_default_constructible_v<TrustedLayout>);

class TrustedLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder::ImageSpec s;
    s.root = {builder::Node::Sized("a.bin", 1000, 1)};
    built_ = builder::BuildImage(s, dir_.path() / "image.gcm");
  }
  vt::TempDir dir_;
  builder::BuiltImage built_;
};

TEST_F(TrustedLayoutTest, OnlyASoundPlainImageGetsAWriter) {
  const std::string plain = builder::ReadWholeFile(built_.path);
  {
    std::FILE* f = std::fopen((dir_.path() / "image.ciso").c_str(), "wb");
    const std::string ciso = vt::MakeCiso(plain, 32768);
    ASSERT_EQ(std::fwrite(ciso.data(), 1, ciso.size(), f), ciso.size());
    std::fclose(f);
  }
  std::filesystem::copy_file(built_.path, dir_.path() / "damaged.gcm");
  builder::PatchBe32(dir_.path() / "damaged.gcm", layout::kTocOffsetField, 0xFFFFFFFF);

  struct Row {
    const char* name;
    const char* file;  // nullptr: a closed image
    bool trusted;
    bool blocking;  // the layout read names damage
  };
  for (const Row& row : {Row{"plain", "image.gcm", true, false}, Row{"damaged", "damaged.gcm", false, true},
                         Row{"container", "image.ciso", false, false}, Row{"closed", nullptr, false, false}}) {
    SCOPED_TRACE(row.name);
    GCISO iso;
    if (row.file) {
      ASSERT_TRUE(iso.Open((dir_.path() / row.file).string(), OpenMode::ReadWrite));
    }
    const LayoutCheck check = CheckLayoutForWriting(iso);
    EXPECT_EQ(check.trusted.has_value(), row.trusted);
    EXPECT_EQ(!check.layout.Blocking().empty(), row.blocking);
  }
}

// The writer writes where it is told, and a write that fails keeps the system's reason (here an
// image open only for reading, whose writes the system refuses).
TEST_F(TrustedLayoutTest, TheWriterWritesAndTellsWhyItFailed) {
  GCISO iso;
  ASSERT_TRUE(iso.Open(built_.path.string(), OpenMode::ReadWrite));
  const LayoutCheck check = CheckLayoutForWriting(iso);
  ASSERT_TRUE(check.trusted);
  ImageWriter writer = check.trusted->Writer();
  const std::int64_t at = built_.entries[built_.IndexOf("a.bin")].offset;
  EXPECT_TRUE(writer.WriteAt(at, "new"));
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(builder::ReadBytes(built_.path, static_cast<std::uint64_t>(at), 3), "new");

  GCISO readOnly;
  ASSERT_TRUE(readOnly.Open(built_.path.string(), OpenMode::ReadOnly));
  const LayoutCheck readCheck = CheckLayoutForWriting(readOnly);
  ASSERT_TRUE(readCheck.trusted);
  ImageWriter refused = readCheck.trusted->Writer();
  EXPECT_FALSE(refused.WriteAt(at, "old"));
  EXPECT_EQ(refused.LastError(), EBADF);
  EXPECT_EQ(builder::ReadBytes(built_.path, static_cast<std::uint64_t>(at), 3), "new");
}

}  // namespace
