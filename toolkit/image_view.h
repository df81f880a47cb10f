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

  QString Hint() const { return toolTip(); }
  // The hint is also what a screen reader gives as the control's description.
  void SetHint(const QString& hint) {
    setToolTip(hint);
    setAccessibleDescription(hint);
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void picture_changed();
  void visible_changed();

  velmora::TImage holder_;
  bool visibility_sync_pending_ = false;
};

}  // namespace velmora::toolkit
