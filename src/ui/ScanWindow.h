#pragma once
// The window of "校验目录...": a table of the library's images that fills in as each one is
// hashed and checked (columns sortable, the DAT's verdict coloured, a double-click opens the
// image in the main window), a progress bar for the whole library with its rate and time left,
// "停止", the summary, and "导出 CSV..." of the table as it is sorted.

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <functional>
#include <vector>

#include "commands/LibraryScan.h"
#include "commands/Port.h"
#include "commands/Session.h"

namespace vesper::ui {

class ScanWindow : public QDialog {
  Q_OBJECT

 public:
  // port: the main window's (status lines, dialogs); openImage opens a row's image there.
  ScanWindow(QWidget* parent, commands::Port& port, commands::Session& session,
             std::function<void(const QString&)> openImage);

  // Scans as request says, filling the table; returns when the scan has ended or was stopped
  // (the window stays responsive meanwhile).
  void Run(const commands::ScanRequest& request);
  bool Running() const { return running_; }
  // The rows in the table's order (as sorted).
  std::vector<const commands::ScanRow*> RowsAsShown() const;

  enum Column { File, Verdict, Check, Format, GameId, Disc, GameName, Size, Crc32, Md5, Sha1, ColumnCount };

  QTableView* Table;
  QStandardItemModel* Model;
  QSortFilterProxyModel* Sorted;
  QProgressBar* Bar;
  QLabel* Rate;
  QPushButton* StopButton;
  QPushButton* ExportButton;
  QLabel* Summary;

 public slots:
  void StopButtonClick();
  void ExportButtonClick();
  void TableDoubleClick(const QModelIndex& index);

 protected:
  // Closing the window stops a scan under way.
  void closeEvent(QCloseEvent* event) override;

 private:
  class ScanPort;
  void AddRow(const commands::ScanRow& row);
  void ShowProgress(std::int64_t done, std::int64_t total);

  commands::Port& port_;
  commands::Session& session_;
  std::function<void(const QString&)> openImage_;
  std::vector<commands::ScanRow> rows_;  // by the model's row
  bool running_ = false;
  bool stop_ = false;
  QElapsedTimer clock_;
};

}  // namespace vesper::ui
