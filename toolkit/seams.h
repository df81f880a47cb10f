// The two dialogs that wait for a person, behind small interfaces so that tests answer them: the
// plain message box and the folder chooser. The application object holds one of each; the
// defaults show Qt's dialogs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QElapsedTimer>
#include <QString>

class QProgressDialog;
class QWidget;

namespace velmora::toolkit {

enum class MessageIcon { kInformation, kError };
enum class MessageButtons { kOk, kOkCancel };
enum class MessageResult { kOk, kCancel };

class MessageBoxSeam {
 public:
  virtual ~MessageBoxSeam() = default;
  // Shows a modal box and returns the button pressed (closing the box counts as Cancel when
  // there is one, else as OK).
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
// second, modally, so that nothing else in the program can be used meanwhile.
class ProgressSeam {
 public:
  virtual ~ProgressSeam() = default;
  // A command of TOTAL steps starts; OWNER is the window it runs in.
  virtual void begin(QWidget* owner, int total) = 0;
  // DONE steps are finished and the next works on NAME. False when the person asked to cancel.
  virtual bool step(int done, const QString& name) = 0;
  virtual void end() = 0;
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

 private:
  static constexpr int kShowAfterMs = 500;
  std::unique_ptr<QProgressDialog> dialog_;
  QWidget* owner_ = nullptr;
  QElapsedTimer clock_;
  int total_ = 0;
};

}  // namespace velmora::toolkit
