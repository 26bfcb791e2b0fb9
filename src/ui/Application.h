#pragma once
// The application object: an exception that escapes a command is shown in a message box and
// the message loop goes on.

#include <QApplication>
#include <QString>

namespace vesper::ui {

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The box that shows an exception's message (an empty one for exceptions of unknown type).
void ShowException(const QString& message);

}  // namespace vesper::ui
