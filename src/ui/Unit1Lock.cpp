// TForm1: the image's lock around each command. The window keeps the image open between
// commands but holds its lock only while one runs, as vesper-cli does for a whole run.

#include <QEventLoop>
#include <QTimer>

#include "ui/Unit1.h"

using vesper::commands::ImageLockScope;

std::optional<ImageLockScope> TForm1::LockImageFor(vesper::commands::LockKind kind) {
  if (!session_.IsoOpen || !session_.Iso) return ImageLockScope{};  // the command refuses on its own
  vesper::GCISO& iso = *session_.Iso;
  // While waiting the window paints, moves and runs its timers, but takes no input: nothing can
  // start another command or close the image under this one.
  bool waited = false;
  const auto waiting = [&] {
    waited = true;
    port_.Log(vesper::commands::LockWaitingLine(iso.FileName()));
    menuBar()->setEnabled(false);
    centralWidget()->setEnabled(false);
  };
  const auto pause = [](std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  };
  const auto outcome = vesper::commands::LockImage(iso, kind, waiting, pause);
  if (waited) {
    menuBar()->setEnabled(true);
    centralWidget()->setEnabled(true);
  }
  if (outcome == vesper::commands::LockOutcome::Held) return ImageLockScope{&iso};
  port_.Beep();
  port_.Error(vesper::commands::LockTimedOutLine(iso.FileName()));
  return std::nullopt;
}
