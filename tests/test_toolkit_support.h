// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the window tests: seams that answer the dialogs instead of a person, and event
// processing until the windows are quiet.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include "toolkit/application.h"
#include "toolkit/seams.h"
#include "toolkit/shell_views.h"

namespace velmora::test {

struct ShownMessage {
  QString caption;
  QString text;
  toolkit::MessageIcon icon;
  toolkit::MessageButtons buttons;
};

// Records every box and answers with the queued results, OK once the queue is empty.
class RecordingMessageBox final : public toolkit::MessageBoxSeam {
 public:
  explicit RecordingMessageBox(std::vector<ShownMessage>* log) : log_(log) {}
  std::deque<toolkit::MessageResult> answers;
  toolkit::MessageResult show(QWidget*, const QString& caption, const QString& text,
                              toolkit::MessageIcon icon, toolkit::MessageButtons buttons) override {
    log_->push_back({caption, text, icon, buttons});
    if (answers.empty()) return toolkit::MessageResult::kOk;
    auto r = answers.front();
    answers.pop_front();
    return r;
  }

 private:
  std::vector<ShownMessage>* log_;
};

// Answers the folder chooser with the queued folders (nothing = cancel) and records the titles
// (and, when given STARTS, the folders it was opened at).
class ScriptedFolderChooser final : public toolkit::FolderChooserSeam {
 public:
  ScriptedFolderChooser(std::deque<std::optional<std::string>>* answers, std::vector<QString>* titles,
                        std::vector<std::string>* starts = nullptr)
      : answers_(answers), titles_(titles), starts_(starts) {}
  std::optional<std::string> choose(QWidget*, const QString& title, const std::string& start) override {
    titles_->push_back(title);
    if (starts_) starts_->push_back(start);
    if (answers_->empty()) return std::nullopt;
    auto r = answers_->front();
    answers_->pop_front();
    return r;
  }

 private:
  std::deque<std::optional<std::string>>* answers_;
  std::vector<QString>* titles_;
  std::vector<std::string>* starts_;
};

// Processes events for about MS milliseconds (posted events, paints, deferred deletes).
inline void process_events(int ms = 50) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (t.elapsed() < ms);
}

// Opens the folder tree down to PATH and selects it, as a person clicking through would; the
// tree then shows the folder in its file list, and this waits until it is listed. nullptr when a
// folder on the way is not listed.
inline QTreeWidgetItem* select_folder(toolkit::TShellTreeView* tree, const std::filesystem::path& path) {
  QTreeWidgetItem* node = tree->topLevelItem(0);  // "/"
  for (const auto& part : path.relative_path()) {
    tree->expand_node(node);
    const std::string wanted = toolkit::child_path(toolkit::TShellTreeView::path_of(node), part.string());
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount(); ++i)
      if (toolkit::TShellTreeView::path_of(node->child(i)) == wanted) next = node->child(i);
    if (!next) return nullptr;
    node = next;
  }
  tree->setCurrentItem(node);
  if (tree->ShellListView) tree->ShellListView->wait_until_listed();
  return node;
}

// Counts the steps of a long command and cancels it before step CANCEL_AT (never when negative).
class CountingProgress final : public toolkit::ProgressSeam {
 public:
  explicit CountingProgress(std::vector<QString>* steps, int cancel_at = -1)
      : steps_(steps), cancel_at_(cancel_at) {}
  void begin(QWidget*, int) override {}
  bool step(int done, const QString& name) override {
    steps_->push_back(name);
    return cancel_at_ < 0 || done < cancel_at_;
  }
  void end() override {}

 private:
  std::vector<QString>* steps_;
  int cancel_at_;
};

}  // namespace velmora::test
