// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/target_panel.h"

#include <QPainter>
#include <QStatusBar>

namespace velmora::explorer {
namespace {

// Wide enough for "Target 1000000 × 1000000, stretch, each file at 1000 %" in the usual font;
// the bar of the designed window leaves 369 pixels right of its first panel.
constexpr int kTargetPanelWidth = 350;

}  // namespace

QString target_text(int32_t width, int32_t height, const TargetChoice& choice, bool keep,
                    const QString& mode) {
  QString text = QString("Target %1 \u00d7 %2, %3").arg(width).arg(height).arg(mode);
  if (choice.keeps_on_selection(keep)) return text + ", kept";
  if (choice.size_chosen()) return text + ", until a file is selected";
  return text + QString(", each file at %1 %").arg(choice.percent());
}

TargetPanel::TargetPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setAccessibleName("Target size");
}

void TargetPanel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleDescription(text);
  update();
}

void TargetPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect box = contentsRect().adjusted(2, 0, -2, 0);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideRight, box.width()));
}

TargetPanel* add_target_panel(QStatusBar* bar, int first_panel_width) {
  auto* label = new TargetPanel(bar);
  label->setGeometry(first_panel_width, 0, kTargetPanelWidth, bar->height());
  return label;
}

}  // namespace velmora::explorer
