// SPDX-License-Identifier: GPL-3.0-or-later
// The target size as the window keeps it between selections, and the status-bar panel beside the
// message panel that always tells it. The message panel (panel 0) is left to the messages.
#pragma once

#include <cstdint>
#include <optional>

#include <QFrame>
#include <QString>

#include "engine/size_rule.h"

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

// What "Resize and save files" does with the selection as it is now.
struct SelectionOutput {
  engine::SizeRule rule;  // the window's rule for its target
  int selected = 0;       // the files selected
  // Of the selected files whose picture size is known, those the stretch to exactly the target
  // gives other proportions than their own.
  int distorted = 0;
  // The size the picture shown gets under a rule that sizes each file by its own proportions.
  std::optional<engine::Size> shown;
  // With the preview shown as written: the size of its file ("45 kB"), or why it has none.
  std::optional<QString> shown_file;
};

// The panel's text: "Every selected file: 125 × 75, stretched", "Every selected file: fit inside
// 800 × 600; this one 450 × 600", and, when the stretch changes the proportions of some,
// "; 2 of 3 of other proportions, distorted".
QString target_text(const SelectionOutput& output);

// Whether stretching a picture of WIDTH x HEIGHT to TARGET_W x TARGET_H changes its proportions
// by more than the rounding of one pixel on either side.
bool distorts(int32_t width, int32_t height, int32_t target_w, int32_t target_h);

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
