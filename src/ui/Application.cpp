#include "ui/Application.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QTranslator>

#include <exception>

#include "ui/Fonts.h"
#include "ui/Logo.h"

namespace vesper::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Vesper");
  setApplicationVersion(VESPER_VERSION);
  setFont(VesperFont());
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128}) icon.addPixmap(QPixmap::fromImage(DrawIcon(size)));
  setWindowIcon(icon);
  LoadQtChinese(*this);
}

bool LoadQtChinese(QCoreApplication& app) {
  // Every program text is Chinese, so Qt's standard texts follow: the "是" of a question
  // must be on a button. The locale also makes the file dialogs use Chinese names.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}

void ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Vesper"), message, QMessageBox::Ok);
  box.exec();
}

}  // namespace vesper::ui
