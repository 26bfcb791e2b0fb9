#pragma once
// A main window driven by a scripted Port, with images built in a folder of its own.

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builder/ImageBuilder.h"
#include "support/ScriptedPort.h"
#include "support/TempDir.h"
#include "ui/Unit1.h"

namespace vesper::ui::test {

namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { form_ = std::make_unique<TForm1>(&port_); }
  void TearDown() override { form_.reset(); }  // closes the image before its folder goes

  builder::BuiltImage Build(const std::string& name, const builder::ImageSpec& desc) {
    return builder::BuildImage(desc, dir_ / name);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The open command, with the file chosen in its dialog.
  void Open(const std::string& path) {
    port_.fileAnswers.push_back(path);
    form_->OpenGCIso1->trigger();
  }

  QStringList StatusLog() const {
    const QString text = form_->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
  }

  // Every node as the view sees it, depth first through the model (collapsed branches
  // included): {caption, node number}.
  std::vector<std::pair<std::string, std::size_t>> Listing() const {
    std::vector<std::pair<std::string, std::size_t>> out;
    const QAbstractItemModel& model = *form_->TreeView1->model();
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex at = model.index(row, 0, parent);
        out.emplace_back(at.data().toString().toStdString(), TocTreeModel::NodeOf(at));
        walk(at);
      }
    };
    walk(QModelIndex());
    return out;
  }

  testing::TempDir dir_;
  testing::ScriptedPort port_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace vesper::ui::test
