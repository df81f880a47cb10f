// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/target_panel.h"

#include <cstdlib>

#include <QPainter>
#include <QStatusBar>

namespace velmora::explorer {
namespace {

// The bar of the designed window leaves 369 pixels right of its first panel; a longer text is
// cut short there and told whole by the panel's tooltip.
constexpr int kTargetPanelWidth = 350;

}  // namespace

namespace {

QString size_text(int32_t width, int32_t height) {
  return QString("%1 \u00d7 %2").arg(width).arg(height);
}

// The rule in a few words: "125 × 75, stretched", "fit inside 800 × 600", "long edge 800".
QString rule_text(const engine::SizeRule& rule) {
  using engine::SizeMode;
  const QString target = size_text(rule.width, rule.height);
  QString text;
  switch (rule.mode) {
    case SizeMode::kExact:
    case SizeMode::kPercent: text = target + ", stretched"; break;
    case SizeMode::kFit: text = "fit inside " + target; break;
    case SizeMode::kFill:
      text = "filling " + target +
             (rule.anchor == engine::CropAnchor::kSmart ? ", cropped to the detail" : ", cropped");
      break;
    case SizeMode::kPad: text = "fit inside " + target + ", padded to it"; break;
    case SizeMode::kLongEdge: text = QString("long edge %1").arg(rule.edge); break;
    case SizeMode::kShortEdge: text = QString("short edge %1").arg(rule.edge); break;
    case SizeMode::kWidth: text = QString("width %1").arg(rule.edge); break;
    case SizeMode::kHeight: text = QString("height %1").arg(rule.edge); break;
  }
  if (rule.shrink_only) text += ", never enlarged";
  return text;
}

}  // namespace

bool distorts(int32_t width, int32_t height, int32_t target_w, int32_t target_h) {
  if (width <= 0 || height <= 0 || target_w <= 0 || target_h <= 0) return false;
  // The target's height for the picture's proportions at the target's width, and the other way
  // round: when neither is within a pixel of the target's, the stretch distorts.
  const int64_t height_for_width = (int64_t(height) * target_w + width / 2) / width;
  const int64_t width_for_height = (int64_t(width) * target_h + height / 2) / height;
  return std::abs(height_for_width - target_h) > 1 && std::abs(width_for_height - target_w) > 1;
}

QString target_text(const SelectionOutput& output) {
  QString text = output.selected == 0   ? QString("No file selected: ")
                 : output.selected == 1 ? QString("The selected file: ")
                                        : QString("Every selected file: ");
  text += rule_text(output.rule);
  const bool per_file =
      output.shown && (output.rule.mode != engine::SizeMode::kExact || output.rule.shrink_only);
  if (per_file) text += "; this one " + size_text(output.shown->width, output.shown->height);
  if (output.shown && output.shown_file) text += (per_file ? ", " : "; this one ") + *output.shown_file;
  if (output.distorted > 0) {
    text += output.selected == 1
                ? QString("; of other proportions, distorted")
                : QString("; %1 of %2 of other proportions, distorted")
                      .arg(output.distorted)
                      .arg(output.selected);
  }
  return text;
}

TargetPanel::TargetPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setAccessibleName("Target size");
}

void TargetPanel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleDescription(text);
  setToolTip(text);  // the whole text, where the panel is too narrow for it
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
