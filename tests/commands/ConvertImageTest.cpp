// The conversion as a command: beside its progress it shows how large the new file is so far
// against the disc read so far, ending on the figure of the whole file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ScriptedPort.h"
#include "TempDir.h"
#include "commands/ConvertImage.h"
#include "core/GCISO.h"
#include "support/ContainerDisc.h"

using namespace vesper;
namespace vt = vesper::testing;

TEST(ConvertImage, ShowsTheSizeSoFarBesideTheProgress) {
  vt::TempDir dir;
  const auto built = vt::BuildSectorDisc(dir.path() / "disc.gcm");
  GCISO iso;
  ASSERT_TRUE(iso.Open(built.path.string(), OpenMode::ReadOnly));

  for (const char* out : {"disc.rvz", "disc.gcz"}) {
    SCOPED_TRACE(out);
    vt::ScriptedPort port;
    commands::ConvertRequest request;
    request.threads = 2;
    const commands::ConvertResult result = commands::ConvertImage(port, iso, dir.path() / out, request);
    ASSERT_TRUE(result.ok);
    ASSERT_FALSE(port.details.empty());
    for (const std::string& d : port.details) EXPECT_EQ(d.rfind("原来的 ", 0), 0u) << d;

    // The last figure is the whole file's against the whole disc's, in tenths of a percent
    // (the file's header and tables may still follow the last piece, so within a few tenths).
    const std::string& last = port.details.back();
    const double shown = std::stod(last.substr(std::string("原来的 ").size()));
    const double whole = 100.0 * static_cast<double>(result.outputSize) / static_cast<double>(result.disc.size);
    EXPECT_NEAR(shown, whole, 0.5) << last;
  }
}
