// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/controls.h"

#include <limits>

#include <QResizeEvent>

namespace velmora::toolkit {

// ---- TSpinEdit ----

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  setRange(0, 100);
  setSingleStep(1);
}

int TSpinEdit::interpret(const QString& text, int min, int max, int last) {
  QString t = text.trimmed();
  if (t.isEmpty()) return last;
  int i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return last;
  long long value = 0;
  bool huge = false;
  for (; i < t.size(); ++i) {
    if (!t[i].isDigit() || t[i].unicode() > '9') return last;
    if (!huge) {
      value = value * 10 + (t[i].unicode() - '0');
      if (value > std::numeric_limits<int>::max()) huge = true;
    }
  }
  if (huge) return negative ? min : max;
  if (negative) value = -value;
  if (value < min) return min;
  if (value > max) return max;
  return int(value);
}

QValidator::State TSpinEdit::validate(QString&, int&) const {
  // Anything may be typed; reading the value decides what it stands for.
  return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString& text) const {
  return interpret(text, minimum(), maximum(), value());
}

int TSpinEdit::Value() {
  interpretText();
  return value();
}

// ---- TStatusBar ----

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {}

void TStatusBar::add_panel(int width) {
  // The panels are placed over the bar's whole height rather than in its layout, which keeps 5
  // pixels of its 20 above and below them: a line of text did not fit there and lost its
  // underscores to the bottom edge.
  auto* label = new QLabel(this);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The text names files, and a name such as "<b>x.png" must show as it is, not as markup.
  label->setTextFormat(Qt::PlainText);
  const int left = panels_.empty() ? 0 : panels_.back()->geometry().right() + 1;
  label->setGeometry(left, 0, width, height());
  panels_.push_back(label);
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  for (QLabel* panel : panels_) panel->resize(panel->width(), height());
}

QString TStatusBar::panel_text(int index) const { return panels_.at(size_t(index))->text(); }

void TStatusBar::set_panel_text(int index, const QString& text) {
  panels_.at(size_t(index))->setText(text);
}

void TStatusBar::set_panel_hint(int index, const QString& hint) {
  QLabel* panel = panels_.at(size_t(index));
  panel->setToolTip(hint);
  panel->setAccessibleDescription(hint);
}

QString TStatusBar::panel_hint(int index) const { return panels_.at(size_t(index))->toolTip(); }

int TStatusBar::panel_width(int index) const { return panels_.at(size_t(index))->width(); }

// ---- TMenuItem, TButton ----

TMenuItem::TMenuItem(const QString& caption, QObject* parent) : QAction(caption, parent) {
  connect(this, &QAction::triggered, this, [this] { Click(); });
}

void TMenuItem::Click() {
  if (OnClick) guarded([this] { OnClick(this); });
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  setDefault(false);
  connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) guarded([this] { OnClick(this); });
  });
}

// ---- TScrollBox ----

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::NoFocus);
}

// ---- TSelectDirectoryDialog ----

TSelectDirectoryDialog::TSelectDirectoryDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TSelectDirectoryDialog::Execute() {
  if (!Application) return false;
  std::optional<std::string> folder = Application->folder_chooser().choose(
      owner_, Title, FileName.empty() ? InitialDir : FileName);
  if (!folder) return false;
  FileName = *folder;
  return true;
}

}  // namespace velmora::toolkit
