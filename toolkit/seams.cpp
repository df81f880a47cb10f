// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/seams.h"

#include <QFile>
#include <QFileDialog>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace velmora::toolkit {

MessageResult QtMessageBox::show(QWidget* parent, const QString& caption, const QString& text,
                                 MessageIcon icon, MessageButtons buttons) {
  const QMessageBox::Icon shown = icon == MessageIcon::kError      ? QMessageBox::Critical
                                  : icon == MessageIcon::kQuestion ? QMessageBox::Question
                                                                   : QMessageBox::Information;
  QMessageBox::StandardButtons choices = QMessageBox::Ok;
  if (buttons == MessageButtons::kOkCancel) choices = QMessageBox::Ok | QMessageBox::Cancel;
  if (buttons == MessageButtons::kYesNo) choices = QMessageBox::Yes | QMessageBox::No;
  QMessageBox box(shown, caption, text, choices, parent);
  if (buttons == MessageButtons::kYesNo) box.setDefaultButton(QMessageBox::No);
  // The texts name files and folders, which may look like markup.
  box.setTextFormat(Qt::PlainText);
  int pressed = box.exec();
  if (buttons == MessageButtons::kYesNo)
    return pressed == QMessageBox::Yes ? MessageResult::kYes : MessageResult::kNo;
  if (buttons == MessageButtons::kOkCancel && pressed != QMessageBox::Ok) return MessageResult::kCancel;
  return MessageResult::kOk;
}

std::optional<std::string> QtFolderChooser::choose(QWidget* parent, const QString& title,
                                                   const std::string& start) {
  QString folder = QFileDialog::getExistingDirectory(
      parent, title, QFile::decodeName(QByteArray::fromStdString(start)),
      QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  QByteArray bytes = QFile::encodeName(folder);
  while (bytes.size() > 1 && bytes.endsWith('/')) bytes.chop(1);
  return bytes.toStdString();
}

// Holds back input and close requests from everything but what the seam lets through.
class ProgressSeam::InputFilter final : public QObject {
 public:
  explicit InputFilter(const ProgressSeam* seam) : seam_(seam) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::Close:
        if (!seam_->takes_input(watched)) {
          event->ignore();
          return true;
        }
        return false;
      default: return false;
    }
  }

 private:
  const ProgressSeam* seam_;
};

ProgressSeam::ProgressSeam()
    : waker_(std::make_unique<QObject>()), filter_(std::make_unique<InputFilter>(this)) {}
ProgressSeam::~ProgressSeam() = default;

bool ProgressSeam::wait(const std::function<bool()>& ready, bool cancellable) {
  struct Filtering {
    QObject* filter;
    explicit Filtering(QObject* f) : filter(f) { QCoreApplication::instance()->installEventFilter(f); }
    ~Filtering() { QCoreApplication::instance()->removeEventFilter(filter); }
  } filtering(filter_.get());
  for (;;) {
    if (ready()) return true;
    if (cancellable && cancel_requested()) return false;
    QEventLoop loop;
    loop_ = &loop;
    arm(loop);
    // A wake queued before this point finds the work done on this check; one queued after it is
    // delivered inside exec() and ends the turn.
    if (ready() || (cancellable && cancel_requested())) {
      loop_ = nullptr;
      continue;
    }
    loop.exec();
    loop_ = nullptr;
  }
}

void ProgressSeam::wake() {
  QMetaObject::invokeMethod(
      waker_.get(),
      [this] {
        if (loop_) loop_->quit();
      },
      Qt::QueuedConnection);
}

QtProgress::QtProgress() = default;
QtProgress::~QtProgress() = default;

void QtProgress::begin(QWidget* owner, int total) {
  owner_ = owner;
  total_ = total;
  done_ = 0;
  label_ = QString("0 of %1 done").arg(total);
  dialog_.reset();
  clock_.start();
}

void QtProgress::show_dialog() {
  dialog_ = std::make_unique<QProgressDialog>(QString(), "Cancel", 0, total_, owner_);
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setMinimumDuration(0);
  dialog_->setAutoReset(false);
  dialog_->setAutoClose(false);
  dialog_->setLabelText(label_);
  dialog_->setValue(done_);
  dialog_->show();
}

bool QtProgress::step(int done, const QString& name) {
  done_ = done;
  label_ = QString("%1 of %2 done\n%3").arg(done).arg(total_).arg(name);
  // The dialog appears at the first step, or during a wait, after half a second, so a short
  // command shows nothing, and nothing of it is left to appear later.
  if (!dialog_ && clock_.isValid() && clock_.elapsed() >= kShowAfterMs && done < total_) show_dialog();
  if (!dialog_) return true;
  dialog_->setLabelText(label_);
  dialog_->setValue(done);
  // The dialog is modal: only it takes input, so its Cancel button is the one thing a person can
  // press while the command runs.
  QCoreApplication::processEvents();
  return !dialog_->wasCanceled();
}

bool QtProgress::cancel_requested() const { return dialog_ && dialog_->wasCanceled(); }

bool QtProgress::takes_input(const QObject* object) const {
  // A person's pointer and keys reach the dialog's window first, which is no child of the
  // dialog widget, and only then its widgets.
  if (object && object->isWindowType())
    return dialog_ && object == static_cast<const QObject*>(dialog_->windowHandle());
  for (const QObject* o = object; o && dialog_; o = o->parent())
    if (o == dialog_.get()) return true;
  return false;
}

void QtProgress::arm(QEventLoop& loop) {
  if (dialog_) {
    QObject::connect(dialog_.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    return;
  }
  if (!clock_.isValid() || done_ >= total_) return;
  // While a long file is worked on, the dialog still appears on time: a timer ends this turn
  // then, and the next turn connects the dialog's Cancel.
  const qint64 left = std::max<qint64>(0, kShowAfterMs - clock_.elapsed());
  QTimer::singleShot(int(left), &loop, [this, &loop] {
    if (!dialog_) show_dialog();
    loop.quit();
  });
}

void QtProgress::end() {
  dialog_.reset();
  clock_.invalidate();
}

}  // namespace velmora::toolkit
