// vesper [IMAGE]: the desktop program. An IMAGE named on the command line is opened as if it
// had been chosen in the open dialog.

#include <QCommandLineParser>

#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "ui/Application.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"

namespace {

constexpr const char* kHelp =
    "用法: vesper [选项] [IMAGE]\n"
    "Vesper: GameCube 光盘映像 (GC-Iso, *.gcm) 的桌面工具.\n"
    "\n"
    "选项:\n"
    "  -h, --help     显示这个帮助.\n"
    "  -v, --version  显示版本.\n"
    "\n"
    "参数:\n"
    "  IMAGE          要打开的 GC-Iso 映像.\n"
    "\n"
    "命令行的工具是 vesper-cli (vesper-cli --help).\n";

// Help and version are answered before the window system is touched, so that they work
// without a display.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help" || arg == "-?") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "-v" || arg == "--version") {
      std::printf("Vesper %s\n", VESPER_VERSION);
      return 0;
    }
  }
  return std::nullopt;
}

int Run(vesper::ui::Application& app) {
  // Qt's own options (-platform, -style, ...) are gone from the arguments by now.
  QCommandLineParser parser;
  parser.addPositionalArgument("image", "要打开的 GC-Iso 映像.", "[IMAGE]");
  if (!parser.parse(app.arguments()) || parser.positionalArguments().size() > 1) {
    const QStringList unknown = parser.unknownOptionNames();
    const QString what = unknown.isEmpty() ? QStringLiteral("参数太多") : "不认识的选项 " + unknown.join(", ");
    std::fprintf(stderr, "vesper: %s. 用 vesper --help 查看用法.\n", what.toLocal8Bit().constData());
    return 1;
  }

  TForm1 form1;
  form1.Form2 = new TForm2(&form1);
  form1.Form3 = new TForm3(&form1);
  form1.Form4 = new TForm4(&form1);
  form1.show();
  if (!parser.positionalArguments().isEmpty()) form1.OpenImageFromArgument(parser.positionalArguments().first());
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = AnswerHelpOrVersion(argc, argv)) return *answered;
  vesper::ui::Application app(argc, argv);
  try {
    return Run(app);
  } catch (const std::exception& e) {
    vesper::ui::ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    vesper::ui::ShowException(QString());
  }
  return 1;
}
