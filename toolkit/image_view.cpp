// SPDX-License-Identifier: GPL-3.0-or-later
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
  if (AutoSize) resize(shown_size());
  update();
}

void TImageView::set_fit_to_box(bool on) {
  if (on == fit_) return;
  fit_ = on;
  if (on && parentWidget() && watched_box_ != parentWidget()) {
    watched_box_ = parentWidget();
    watched_box_->installEventFilter(this);
  }
  if (AutoSize) resize(shown_size());
  update();
}

QSize TImageView::shown_size() const {
  const QSize picture(holder_.picture().width(), holder_.picture().height());
  if (!fit_ || !parentWidget() || picture.isEmpty()) return picture;
  const QSize box = parentWidget()->size();
  if (box.isEmpty() || (picture.width() <= box.width() && picture.height() <= box.height()))
    return picture;
  return picture.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool TImageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_box_ && event->type() == QEvent::Resize && fit_ && AutoSize &&
      size() != shown_size())
    resize(shown_size());
  return QWidget::eventFilter(watched, event);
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
  if (!Transparent) {
    // Where the picture itself is transparent, a checkerboard shows it, not the background.
    constexpr int kSquare = 8;
    for (int y = 0; y < height(); y += kSquare)
      for (int x = 0; x < width(); x += kSquare)
        painter.fillRect(x, y, kSquare, kSquare,
                         ((x / kSquare + y / kSquare) % 2) ? QColor(204, 204, 204) : Qt::white);
  }
  if (size() != QSize(g->width(), g->height())) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), to_qimage(g->raster()));
    return;
  }
  const QRect picture(0, 0, g->width(), g->height());
  for (const QRect& r : event->region()) {
    const QRect part = r & picture;
    if (part.isEmpty()) continue;
    painter.drawImage(part.topLeft(), to_qimage(g->raster(), part));
  }
}

}  // namespace velmora::toolkit
