// SPDX-License-Identifier: GPL-3.0-or-later
// Small controls of the windows: the whole-number field, the status bar with panels, the menu
// item with a stored hint, the push button, the scroll box and the folder selection dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>

#include "toolkit/application.h"

namespace velmora::toolkit {

// A whole-number field with up and down arrows. Typed text is taken as a number; a number outside
// the range is limited to the nearer bound; text that is not a number leaves the last valid value
// in force.
class TSpinEdit final : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  // The value, with the text typed so far taken into account.
  int Value();

  // The text field, where a person types.
  using QAbstractSpinBox::lineEdit;

  // What typed TEXT stands for: the number limited to [MIN, MAX], or LAST when it is no number.
  static int interpret(const QString& text, int min, int max, int last);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  int valueFromText(const QString& text) const override;
};

// A status bar of panels side by side; each panel is a label of a fixed width. Hints are not
// shown in it.
class TStatusBar final : public QStatusBar {
  Q_OBJECT

 public:
  explicit TStatusBar(QWidget* parent = nullptr);
  // Adds a panel WIDTH pixels wide, text empty.
  void add_panel(int width);
  int panel_count() const { return int(panels_.size()); }
  QString panel_text(int index) const;
  void set_panel_text(int index, const QString& text);
  // What the panel's pointer tooltip and a screen reader tell beside its text.
  void set_panel_hint(int index, const QString& hint);
  QString panel_hint(int index) const;
  int panel_width(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QLabel*> panels_;
};

// A menu item (or a menu, when it has items) with a hint stored with it and an OnClick.
class TMenuItem final : public QAction {
  Q_OBJECT

 public:
  TMenuItem(const QString& caption, QObject* parent);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  // Stored only; nothing displays it.
  QString Hint;
  TNotifyEvent OnClick;
  // Runs OnClick as a click of the item does.
  void Click();
};

class TButton final : public QPushButton {
  Q_OBJECT

 public:
  TButton(const QString& caption, QWidget* parent);
  TNotifyEvent OnClick;
};

// A scroll box: scroll bars appear when its content is larger than it.
class TScrollBox final : public QScrollArea {
  Q_OBJECT

 public:
  explicit TScrollBox(QWidget* parent = nullptr);
  bool DoubleBuffered = false;
};

// The folder selection dialog, through the application's folder chooser.
class TSelectDirectoryDialog final : public QObject {
  Q_OBJECT

 public:
  explicit TSelectDirectoryDialog(QWidget* owner);
  QString Title;
  // After a confirmed choice: the chosen folder (native bytes), without a trailing "/" except
  // for "/". The next run opens there.
  std::string FileName;
  // Where the chooser opens while no folder has been chosen yet (native bytes; may be empty).
  std::string InitialDir;
  // Asks; false when cancelled (FileName then unchanged).
  bool Execute();

 private:
  QWidget* owner_;
};

}  // namespace velmora::toolkit
