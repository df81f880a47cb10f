// Helpers of the window tests: seams that answer the dialogs instead of a person, and event
// processing until the windows are quiet.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include "application.h"
#include "seams.h"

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

// Answers the folder chooser with the queued folders (nothing = cancel) and records the titles.
class ScriptedFolderChooser final : public toolkit::FolderChooserSeam {
 public:
  ScriptedFolderChooser(std::deque<std::optional<std::string>>* answers, std::vector<QString>* titles)
      : answers_(answers), titles_(titles) {}
  std::optional<std::string> choose(QWidget*, const QString& title, const std::string&) override {
    titles_->push_back(title);
    if (answers_->empty()) return std::nullopt;
    auto r = answers_->front();
    answers_->pop_front();
    return r;
  }

 private:
  std::deque<std::optional<std::string>>* answers_;
  std::vector<QString>* titles_;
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

}  // namespace velmora::test
