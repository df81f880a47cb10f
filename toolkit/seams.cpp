#include "toolkit/seams.h"

#include <QFile>
#include <QFileDialog>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>

namespace velmora::toolkit {

MessageResult QtMessageBox::show(QWidget* parent, const QString& caption, const QString& text,
                                 MessageIcon icon, MessageButtons buttons) {
  QMessageBox box(icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::Information,
                  caption, text,
                  buttons == MessageButtons::kOkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                       : QMessageBox::Ok,
                  parent);
  // The texts name files and folders, which may look like markup.
  box.setTextFormat(Qt::PlainText);
  int pressed = box.exec();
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

QtProgress::QtProgress() = default;
QtProgress::~QtProgress() = default;

void QtProgress::begin(QWidget* owner, int total) {
  owner_ = owner;
  total_ = total;
  dialog_.reset();
  clock_.start();
}

bool QtProgress::step(int done, const QString& name) {
  // No timer: the dialog appears at the first step after half a second, so a short command shows
  // nothing, and nothing of it is left to appear later.
  if (!dialog_ && clock_.isValid() && clock_.elapsed() >= kShowAfterMs && done < total_) {
    dialog_ = std::make_unique<QProgressDialog>(QString(), "Cancel", 0, total_, owner_);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    dialog_->show();
  }
  if (!dialog_) return true;
  dialog_->setLabelText(QString("%1 of %2 done\n%3").arg(done).arg(total_).arg(name));
  dialog_->setValue(done);
  // The dialog is modal: only it takes input, so its Cancel button is the one thing a person can
  // press while the command runs.
  QCoreApplication::processEvents();
  return !dialog_->wasCanceled();
}

void QtProgress::end() {
  dialog_.reset();
  clock_.invalidate();
}

}  // namespace velmora::toolkit
