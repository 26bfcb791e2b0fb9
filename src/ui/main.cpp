// vesper [IMAGE]: the desktop program. An IMAGE named on the command line is opened as if it
// had been chosen in the open dialog.

#include <QCommandLineParser>

#include <exception>

#include "ui/Application.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"

namespace {

int Run(vesper::ui::Application& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Vesper: GameCube disc images (GC-Iso, *.gcm).");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("image", "要打开的 GC-Iso 映像.", "[IMAGE]");
  parser.process(app);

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
