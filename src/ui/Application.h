#pragma once
// The application object: an exception that escapes a command is shown in a message box and
// the message loop goes on. Qt's own texts (standard buttons, file dialogs) speak Simplified
// Chinese like the rest of the window, whatever the user's locale.

#include <QApplication>
#include <QString>

namespace vesper::ui {

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Installs Qt's Simplified Chinese translations from Qt's translation folder; false when they
// are not installed (Qt's texts then stay English).
bool LoadQtChinese(QCoreApplication& app);

// The box that shows an exception's message (an empty one for exceptions of unknown type).
void ShowException(const QString& message);

}  // namespace vesper::ui
