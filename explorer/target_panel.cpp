#include "explorer/target_panel.h"

#include <QStatusBar>

namespace velmora::explorer {
namespace {

// Wide enough for "Target 1000000 × 1000000, stretch, each file at 1000 %" in the usual font;
// the bar of the designed window leaves 369 pixels right of its first panel.
constexpr int kTargetPanelWidth = 350;

}  // namespace

QString target_text(int32_t width, int32_t height, const TargetChoice& choice, bool keep) {
  QString text = QString("Target %1 \u00d7 %2, stretch").arg(width).arg(height);
  if (choice.keeps_on_selection(keep)) return text + ", kept";
  if (choice.size_chosen()) return text + ", until a file is selected";
  return text + QString(", each file at %1 %").arg(choice.percent());
}

QLabel* add_target_panel(QStatusBar* bar, int first_panel_width) {
  auto* label = new QLabel(bar);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(first_panel_width, 0, kTargetPanelWidth, bar->height());
  label->setAccessibleName("Target size");
  return label;
}

}  // namespace velmora::explorer
