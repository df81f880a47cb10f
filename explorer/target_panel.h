// SPDX-License-Identifier: GPL-3.0-or-later
// The target size as the window keeps it between selections, and the status-bar panel beside the
// message panel that always tells it. The message panel (panel 0) is left to the messages.
#pragma once

#include <cstdint>

#include <QFrame>
#include <QString>

class QStatusBar;

namespace velmora::explorer {

// How the current target came about, which decides what selecting a file does to it.
class TargetChoice {
 public:
  // A preset or a typed size: an absolute size, which KEEP holds across selections.
  void chose_size() { chosen_ = true; }
  // A percentage of the picture (original size, proportional button, or a selection that
  // followed the picture): the next selection follows the picture again.
  void chose_percent(int32_t percent) {
    chosen_ = false;
    percent_ = percent;
  }
  // Whether selecting a file keeps the target as it is (KEEP is the user's setting). Before any
  // size has been chosen there is nothing to keep, and the picture sets it as always.
  bool keeps_on_selection(bool keep) const { return keep && chosen_; }
  bool size_chosen() const { return chosen_; }
  int32_t percent() const { return percent_; }

 private:
  bool chosen_ = false;
  int32_t percent_ = 100;
};

// "Target 800 × 600, stretch, kept" or "Target 499 × 301, fit, each file at 150 %": MODE says
// how the target is applied (by default the window stretches to exactly the target,
// proportions not kept).
QString target_text(int32_t width, int32_t height, const TargetChoice& choice, bool keep,
                    const QString& mode = QStringLiteral("stretch"));

// A status-bar panel of one line of plain text, drawn by itself: the bar's message panel stays
// the bar's one label.
class TargetPanel final : public QFrame {
 public:
  explicit TargetPanel(QWidget* parent);
  QString text() const { return text_; }
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The panel right of panel 0 of BAR (whose first panel is FIRST_PANEL_WIDTH wide), as tall as
// the bar; the bar owns it.
TargetPanel* add_target_panel(QStatusBar* bar, int first_panel_width);

}  // namespace velmora::explorer
