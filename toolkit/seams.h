// SPDX-License-Identifier: GPL-3.0-or-later
// The two dialogs that wait for a person, behind small interfaces so that tests answer them: the
// plain message box and the folder chooser. The application object holds one of each; the
// defaults show Qt's dialogs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QElapsedTimer>
#include <QString>

class QEventLoop;
class QObject;
class QProgressDialog;
class QWidget;

namespace velmora::toolkit {

enum class MessageIcon { kInformation, kError, kQuestion };
enum class MessageButtons { kOk, kOkCancel, kYesNo };
enum class MessageResult { kOk, kCancel, kYes, kNo };

class MessageBoxSeam {
 public:
  virtual ~MessageBoxSeam() = default;
  // Shows a modal box and returns the button pressed (closing the box counts as Cancel or No
  // when there is one, else as OK).
  virtual MessageResult show(QWidget* parent, const QString& caption, const QString& text,
                             MessageIcon icon, MessageButtons buttons) = 0;
};

class FolderChooserSeam {
 public:
  virtual ~FolderChooserSeam() = default;
  // Asks for a folder, starting in START (may be empty). Returns the chosen folder's path as
  // native bytes, without a trailing "/" except for "/" itself, or nothing when cancelled.
  virtual std::optional<std::string> choose(QWidget* parent, const QString& title,
                                            const std::string& start) = 0;
};

// The progress of a long command, shown only when the command runs longer than about half a
// second, modally, so that nothing else in the program can be used meanwhile. The command's work
// runs on other threads; the GUI thread waits in wait(), which keeps the program's events going
// (the windows repaint, Cancel answers) until the work it waits for is done.
class ProgressSeam {
 public:
  ProgressSeam();
  virtual ~ProgressSeam();
  // A command of TOTAL steps starts; OWNER is the window it runs in.
  virtual void begin(QWidget* owner, int total) = 0;
  // DONE steps are finished and the next works on NAME. False when the person asked to cancel.
  virtual bool step(int done, const QString& name) = 0;
  virtual void end() = 0;

  // Runs a nested event loop until READY returns true (then true) or, when CANCELLABLE, the
  // person cancels (then false). READY is asked on the GUI thread at the start and after each
  // wake(). Meanwhile the windows repaint, but input reaches only the progress dialog, so no
  // other command can start and no window can close under the waiting command. Not reentrant.
  bool wait(const std::function<bool()>& ready, bool cancellable = true);
  // Makes a running wait() ask READY again. Safe on any thread; a wake with no wait() running
  // is harmless.
  void wake();

 protected:
  // Whether the person has asked to cancel (the default: never).
  virtual bool cancel_requested() const { return false; }
  // Whether input to OBJECT may pass while wait() runs (the default: none).
  virtual bool takes_input(const QObject* object) const { (void)object; return false; }
  // Called on the GUI thread before each turn of wait()'s loop, which LOOP runs: a dialog may
  // connect what should end the turn (its Cancel, a timer that shows it).
  virtual void arm(QEventLoop& loop) { (void)loop; }

 private:
  class InputFilter;
  std::unique_ptr<QObject> waker_;  // lives on the GUI thread; wakes are queued to it
  std::unique_ptr<InputFilter> filter_;
  QEventLoop* loop_ = nullptr;
};

class QtMessageBox final : public MessageBoxSeam {
 public:
  MessageResult show(QWidget* parent, const QString& caption, const QString& text,
                     MessageIcon icon, MessageButtons buttons) override;
};

class QtFolderChooser final : public FolderChooserSeam {
 public:
  std::optional<std::string> choose(QWidget* parent, const QString& title,
                                    const std::string& start) override;
};

class QtProgress final : public ProgressSeam {
 public:
  QtProgress();
  ~QtProgress() override;
  void begin(QWidget* owner, int total) override;
  bool step(int done, const QString& name) override;
  void end() override;

 protected:
  bool cancel_requested() const override;
  bool takes_input(const QObject* object) const override;
  void arm(QEventLoop& loop) override;

 private:
  void show_dialog();

  static constexpr int kShowAfterMs = 500;
  std::unique_ptr<QProgressDialog> dialog_;
  QWidget* owner_ = nullptr;
  QElapsedTimer clock_;
  int total_ = 0;
  int done_ = 0;
  QString label_;
};

}  // namespace velmora::toolkit
