#include "ui/Application.h"

#include <QMessageBox>

#include <exception>

#include "ui/Fonts.h"

namespace vesper::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Vesper");
  setApplicationVersion("1.20");
  setFont(VesperFont());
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
