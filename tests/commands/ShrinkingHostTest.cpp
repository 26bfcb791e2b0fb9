// A host file that shrinks while a replacement reads it (another program truncating it): the
// copy comes up short, the command reports the read failure instead of "完成.", and nothing
// outside the target area changes. The shrink happens at the first progress report, after the
// command measured the file.

#include <filesystem>
#include <functional>

#include "commands/ModifyFixture.h"
#include "commands/ReplaceCommands.h"
#include "core/Layout.h"

namespace vesper::testing {
namespace {

// Cuts the host file to 100 bytes from inside a progress call, while a replace command is copying
// it. The test sends the file, DOL and apploader commands through this port, each with a host file
// whose size the command accepts, and pairs each with a function that gives the byte range it may
// touch. The victim must be set before the command runs, and the flag tells afterwards that the
// cut took place.
class ShrinkingPort : public ScriptedPort {
 public:
  std::filesystem::path victim;
  bool shrunk = false;
  // The base class records the call first, so the port still keeps its log. The flag limits the
  // cut to the first report.
  void Progress(std::int64_t done, std::int64_t total) override {
    ScriptedPort::Progress(done, total);
    if (!shrunk) std::filesystem::resize_file(victim, 100);
    shrunk = true;
  }
};

class ShrinkingHostTest : public ModifyTest {};

TEST_F(ShrinkingHostTest, EachReplacementReportsTheShortReadAndStaysInItsArea) {
  builder::ImageSpec desc;
  // The areas are larger than the hosts, 30000 against 20000 and 40000 against 30000, so the size
  // checks pass and the copy begins.
  desc.dol = std::string(30000, 'D');
  desc.root = {builder::Node::Sized("big.bin", 40000, 5), builder::Node::Sized("after.bin", 100, 6)};
  struct Case {
    const char* what;
    std::size_t hostSize;
    std::function<void(ShrinkingPort&, commands::Session&)> run;
    // Gives the range as begin and end, the end not included. It takes the built image because the
    // file's extent and the DOL room are known only after Build.
    std::function<std::pair<std::int64_t, std::int64_t>(const builder::BuiltImage&)> area;
  };
  const Case cases[] = {
      {"file", 30000,
       [this](ShrinkingPort& p, commands::Session& s) { commands::ReplaceFile1Click(p, s, Node("big.bin")); },
       [](const builder::BuiltImage& b) {
         const auto& e = b.entries[b.IndexOf("big.bin")];
         return std::pair<std::int64_t, std::int64_t>{e.offset, e.offset + e.length};
       }},
      {"DOL", 20000, [](ShrinkingPort& p, commands::Session& s) { commands::ReplaceDOL1Click(p, s); },
       [](const builder::BuiltImage& b) {
         return std::pair<std::int64_t, std::int64_t>{b.dolOffset, b.tocOffset};
       }},
      {"apploader", layout::kApploaderSize,
       [](ShrinkingPort& p, commands::Session& s) { commands::ReplaceApploader1Click(p, s); },
       [](const builder::BuiltImage&) {
         return std::pair<std::int64_t, std::int64_t>{layout::kApploaderOffset,
                                                      layout::kApploaderOffset + layout::kApploaderSize};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(desc);
    const std::string host = HostFile("host.bin", std::string(c.hostSize, 'h'));
    const std::string before = ImageBytes();
    ShrinkingPort shrinking;
    shrinking.victim = host;
    shrinking.fileAnswers.push_back(host);
    c.run(shrinking, session);
    // Lets go of the session's image before the file on disk is compared.
    session.Iso.reset();

    // Without a progress report nothing would have been cut, and the checks below would prove
    // nothing.
    EXPECT_TRUE(shrinking.shrunk);
    ASSERT_FALSE(shrinking.lines.empty());
    EXPECT_EQ(shrinking.lines.back(), "错误: 不能读取文件 " + host + ".");
    for (const auto& line : shrinking.lines) EXPECT_NE(line.rfind("完成.", 0), 0u) << line;
    const auto [begin, end] = c.area(built);
    // Bytes inside the area may have changed, since an in-place copy that stops halfway is not
    // undone.
    EXPECT_TRUE(ChangedOnlyIn(ImageBytes(), before, static_cast<std::size_t>(begin), static_cast<std::size_t>(end)));
  }
}

}  // namespace
}  // namespace vesper::testing
