// Opening an image that the image check finds fault with adds one line telling the user to run
// the check; a sound image opens with its open line alone.

#include "commands/ImageProblems.h"
#include "ui/WindowFixture.h"

namespace vesper::ui::test {
namespace {

using builder::Node;

class ImageProblemsLineTest : public WindowTest {};

TEST_F(ImageProblemsLineTest, AnImageWithProblemsGetsOneLineAfterItsOpenLine) {
  builder::ImageSpec desc;
  desc.root = {Node::File("..", "up"), Node::File("fine.bin", "x")};
  const auto image = Build("dots.gcm", desc);
  Open(image.path.string());
  ASSERT_TRUE(form_->IsoOpen());
  EXPECT_EQ(port_.lines, (std::vector<std::string>{"文件" + image.path.string() + " 打开.",
                                                   commands::kImageProblemsLine}));
  EXPECT_EQ(form_->TreeModel().NodeCount(), 3u);
}

}  // namespace
}  // namespace vesper::ui::test
