#include "ui/Unit3.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "ui/Fonts.h"
#include "ui/Unit1.h"

// The dialog's Port: lines go to the dialog's own log, progress to its bar; beeps and the
// folder dialog go to the main window's Port. While a run goes on, the window keeps answering:
// progress reports and cancel checks let it handle its events every few dozen milliseconds.
class TForm3::DialogPort : public vesper::commands::Port {
 public:
  DialogPort(TForm3& form, vesper::commands::Port& outer) : form_(form), outer_(outer) { sinceEvents_.start(); }

  void Log(const std::string& line) override {
    form_.Memo1->appendPlainText(QString::fromStdString(line));
    KeepResponsive();
  }
  void Beep() override { outer_.Beep(); }
  void ShowMessage(const std::string& text) override { outer_.ShowMessage(text); }
  bool AskYesNo(const std::string& text, vesper::commands::QuestionKind kind,
                vesper::commands::DefaultAnswer byDefault = vesper::commands::DefaultAnswer::Yes) override {
    return outer_.AskYesNo(text, kind, byDefault);
  }
  bool RunFileDialog(vesper::commands::FileDialog& dialog) override { return outer_.RunFileDialog(dialog); }
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
    return outer_.ChooseFolder(title, start);
  }
  // The bar's range is 0 to total and it shows no more than its maximum. Qt draws a range of
  // 0 to 0 as a busy animation, so a table of only the root shows a full bar of one step.
  void Progress(std::int64_t done, std::int64_t total) override {
    const int maximum = static_cast<int>(std::clamp<std::int64_t>(total, 0, std::numeric_limits<int>::max()));
    const int value = static_cast<int>(std::clamp<std::int64_t>(done, 0, maximum));
    if (maximum == 0) {
      form_.ProgressBar1->setRange(0, 1);
      form_.ProgressBar1->setValue(done > 0 ? 1 : 0);
    } else {
      form_.ProgressBar1->setRange(0, maximum);
      form_.ProgressBar1->setValue(value);
    }
    KeepResponsive();
  }
  bool CancelRequested() override {
    KeepResponsive();
    return cancel_;
  }

  void RequestCancel() { cancel_ = true; }
  void StartRun() { cancel_ = false; }

 private:
  void KeepResponsive() {
    if (sinceEvents_.elapsed() < 30) return;
    sinceEvents_.restart();
    QCoreApplication::processEvents();
  }

  TForm3& form_;
  vesper::commands::Port& outer_;
  QElapsedTimer sinceEvents_;
  bool cancel_ = false;
};

TForm3::TForm3(TForm1* form1) : QDialog(form1), form1_(form1) {
  setObjectName("Form3");
  setWindowTitle("提取...");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(vesper::ui::VesperFont());

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setFixedSize(420, 220);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 1);  // the range 0 to 0 of a new dialog, without Qt's busy animation
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  CheckBox1 = new QCheckBox("同样提取光盘头部, AppLoader, DOL 和 TOC", this);
  CheckBox1->setObjectName("CheckBox1");
  Button1 = new QPushButton("选择目录", this);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("提取", this);
  Button2->setObjectName("Button2");
  Button3 = new QPushButton("退出(X)", this);
  Button3->setObjectName("Button3");
  StopButton = new QPushButton("停止", this);
  StopButton->setObjectName("StopButton");
  StopButton->setEnabled(false);
  TargetLabel = new QLabel(this);
  TargetLabel->setObjectName("TargetLabel");
  TargetLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  TargetLabel->setFixedWidth(420);
  for (QPushButton* b : {Button1, Button2, StopButton, Button3}) b->setAutoDefault(false);
  ShowTarget();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addWidget(StopButton);
  buttons->addStretch(1);
  buttons->addWidget(Button3);
  auto* column = new QVBoxLayout(this);
  column->addWidget(TargetLabel);
  column->addWidget(Memo1);
  column->addWidget(ProgressBar1);
  column->addWidget(CheckBox1);
  column->addLayout(buttons);
  column->setSizeConstraint(QLayout::SetFixedSize);

  port_ = std::make_unique<DialogPort>(*this, form1->GetPort());
  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm3::Button3Click);
  connect(StopButton, &QPushButton::clicked, this, &TForm3::StopButtonClick);
}

void TForm3::ShowTarget() {
  const QString folder = Target.FolderChosen ? QString::fromStdString(Target.workingFolder.string())
                                             : QStringLiteral("(没有选择)");
  TargetLabel->setText("目标目录: " + folder);
  TargetLabel->setToolTip(folder);
}

TForm3::~TForm3() = default;

void TForm3::Button1Click() {
  vesper::commands::ChooseExtractFolder(*port_, Target);
  ShowTarget();
}

void TForm3::Button2Click() {
  Iso = form1_->GetIso();
  ExtractAll();
}

void TForm3::Button3Click() { close(); }

void TForm3::StopButtonClick() {
  if (running_) port_->RequestCancel();
}

void TForm3::ExtractAll() {
  vesper::commands::ExtractAllOptions options;
  options.systemData = CheckBox1->isChecked();
  options.progress = vesper::commands::ProgressUnit::Entries;
  options.workDone = [this] {
    SetButtonsEnabled(true);
    running_ = false;
  };
  const auto lock = form1_->LockImageFor(vesper::commands::LockKind::Shared);
  if (!lock) return;
  running_ = true;
  closeAfterRun_ = false;
  port_->StartRun();
  SetButtonsEnabled(false);
  if (!vesper::commands::StartExtractAll(*port_, form1_->GetSession(), Target, options)) {
    running_ = false;  // refused: nothing ran
    SetButtonsEnabled(true);
    return;
  }
  ShowTarget();  // the next run lands inside this run's "root"
  if (closeAfterRun_) close();
}

void TForm3::SetButtonsEnabled(bool enabled) {
  for (QPushButton* b : {Button1, Button2, Button3}) b->setEnabled(enabled);
  StopButton->setEnabled(!enabled);
}

// The close box during a run lets the run complete and closes the dialog afterwards; only 停止
// stops a run (and leaves the dialog open with its log).
void TForm3::closeEvent(QCloseEvent* event) {
  if (!running_) {
    QDialog::closeEvent(event);
    return;
  }
  closeAfterRun_ = true;
  event->ignore();
}

void TForm3::reject() {
  if (running_) return;  // Escape does not leave a dialog whose buttons are disabled
  QDialog::reject();
}
