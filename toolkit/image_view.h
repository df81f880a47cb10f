// SPDX-License-Identifier: GPL-3.0-or-later
// The preview control: shows the picture of a picture holder (TImage). It takes the size of its
// picture, marks every picture it is given as transparent (pixels of exactly the bottom-left
// colour are left out, so the background shows there), and paints only the exposed part straight
// from the raster.
#pragma once

#include <QWidget>

#include "picture/image_holder.h"

namespace velmora::toolkit {

class TImageView final : public QWidget {
  Q_OBJECT

 public:
  explicit TImageView(QWidget* parent = nullptr);

  // The holder shown. The control owns it.
  velmora::TImage& holder() { return holder_; }
  const velmora::TImage& holder() const { return holder_; }

  bool AutoSize = true;
  bool Transparent = true;

  // Fit on: a picture larger than the box it lies in (the parent, a scroll area's viewport) is
  // shown scaled down to fit it, proportions kept; only the display changes, never the picture.
  void set_fit_to_box(bool on);
  bool fit_to_box() const { return fit_; }
  // The size the picture is shown at: its own, or fitted into the box.
  QSize shown_size() const;

  QString Hint() const { return toolTip(); }
  // The hint is also what a screen reader gives as the control's description.
  void SetHint(const QString& hint) {
    setToolTip(hint);
    setAccessibleDescription(hint);
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void picture_changed();
  void visible_changed();

  velmora::TImage holder_;
  bool visibility_sync_pending_ = false;
  bool fit_ = false;
  QObject* watched_box_ = nullptr;
};

}  // namespace velmora::toolkit
