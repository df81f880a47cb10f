#include "toolkit/image_view.h"

#include <QPaintEvent>
#include <QPainter>

#include "toolkit/qt_image.h"

namespace velmora::toolkit {

TImageView::TImageView(QWidget* parent) : QWidget(parent) {
  holder_.set_on_picture_change([this] { picture_changed(); });
  holder_.set_on_visible_change([this] { visible_changed(); });
}

void TImageView::picture_changed() {
  TGraphic* g = holder_.picture().graphic();
  if (g && Transparent) g->raster().transparency.transparent = true;
  if (AutoSize) resize(holder_.picture().width(), holder_.picture().height());
  update();
}

void TImageView::visible_changed() {
  // The holder is hidden and shown again around every redraw and arrangement. The control follows
  // the flag once control returns to the message loop, so a hide undone within the same handler
  // neither flickers nor causes a repaint.
  if (visibility_sync_pending_) return;
  visibility_sync_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        visibility_sync_pending_ = false;
        if (isHidden() == holder_.visible()) setVisible(holder_.visible());
      },
      Qt::QueuedConnection);
}

void TImageView::paintEvent(QPaintEvent* event) {
  const TGraphic* g = holder_.picture().graphic();
  if (!g || g->empty()) return;
  QPainter painter(this);
  const QRect picture(0, 0, g->width(), g->height());
  for (const QRect& r : event->region()) {
    const QRect part = r & picture;
    if (part.isEmpty()) continue;
    painter.drawImage(part.topLeft(), to_qimage(g->raster(), part));
  }
}

}  // namespace velmora::toolkit
