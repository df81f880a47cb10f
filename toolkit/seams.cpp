#include "seams.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace velmora::toolkit {

MessageResult QtMessageBox::show(QWidget* parent, const QString& caption, const QString& text,
                                 MessageIcon icon, MessageButtons buttons) {
  QMessageBox box(icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::Information,
                  caption, text,
                  buttons == MessageButtons::kOkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                       : QMessageBox::Ok,
                  parent);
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

}  // namespace velmora::toolkit
