// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/splitter.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "toolkit/application.h"
#include "picture/checked.h"

namespace velmora::toolkit {

// Lets a thin strip be dragged to resize the visible splitter sibling just to its left, after
// which the enclosing form lays itself out again. Positions are in the parent's coordinates. A
// press records the pointer and the strip's own left edge. Each move turns the pointer's travel
// into a shift, and splitter_drag_size gives the neighbour's new width: the width plus the shift,
// capped by the free space at the parent's right, at least 1, and collapsed to 1 below min_size.
// For example, width 100, shift -80 and min_size 30 give 20, which collapses to 1. OnCanResize may
// veto the new width.
int32_t splitter_drag_size(int32_t neighbour_width, int32_t shift, int32_t free_space,
                           int32_t min_size) {
  int32_t size = checked_add(neighbour_width, shift);
  size = std::min(size, checked_add(neighbour_width, free_space));
  size = std::max(size, int32_t{1});
  if (size < min_size) size = 1;
  return size;
}

TSplitter::TSplitter(QWidget* form_client) : QWidget(form_client) {
  TForm::set_align_left(this);
  setCursor(Qt::SplitHCursor);
}

void TSplitter::realign_form() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* form = qobject_cast<TForm*>(w)) {
      form->realign();
      return;
    }
  }
}

void TSplitter::set_width(int32_t width) {
  // An unchanged width skips both the resize and the form's relayout.
  if (width == this->width()) return;
  resize(width, height());
  realign_form();
}

namespace {

bool aligned_left_sibling(const QWidget* w) {
  return qobject_cast<const TSplitter*>(w) && !w->isHidden();
}

}  // namespace

TSplitter* TSplitter::left_neighbour() const {
  TSplitter* best = nullptr;
  if (!parentWidget()) return nullptr;
  for (QObject* o : parentWidget()->children()) {
    auto* s = qobject_cast<TSplitter*>(o);
    if (!s || s == this || !aligned_left_sibling(s)) continue;
    int right = s->x() + s->width();
    // Only splitters ending at or before this strip's left edge qualify; the one ending furthest
    // right is the adjacent one.
    if (right > x()) continue;
    if (!best || right > best->x() + best->width()) best = s;
  }
  return best;
}

int32_t TSplitter::free_space() const {
  int32_t right = 0;
  // The rightmost edge of all visible splitters, this one included. Only drag_to calls this, after
  // left_neighbour has found a parent.
  for (QObject* o : parentWidget()->children()) {
    auto* s = qobject_cast<TSplitter*>(o);
    if (s && aligned_left_sibling(s)) right = std::max(right, checked_add(s->x(), s->width()));
  }
  return checked_sub(parentWidget()->width(), right);
}

void TSplitter::begin_drag(int pointer_x) {
  dragging_ = true;
  drag_start_pointer_ = pointer_x;
  drag_start_left_ = x();
}

void TSplitter::drag_to(int pointer_x) {
  if (!dragging_) return;
  TSplitter* neighbour = left_neighbour();
  if (!neighbour) return;
  // The strip itself moves as the form realigns, so its own travel is subtracted: a pointer moved
  // by 30 with the strip moved by 20 gives a shift of 10.
  int32_t shift = checked_sub(checked_sub(pointer_x, drag_start_pointer_),
                              checked_sub(x(), drag_start_left_));
  if (shift == 0) return;
  int32_t new_size = splitter_drag_size(neighbour->width(), shift, free_space(), MinSize);
  bool accept = true;
  if (OnCanResize) OnCanResize(this, new_size, accept);
  if (accept) neighbour->set_width(new_size);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Parent coordinates stay fixed while the strip moves under the pointer.
  const int x = mapToParent(event->position().toPoint()).x();
  guarded([&] { begin_drag(x); });
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const int x = mapToParent(event->position().toPoint()).x();
  guarded([&] { drag_to(x); });
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) end_drag();
  QWidget::mouseReleaseEvent(event);
}

void TSplitter::paintEvent(QPaintEvent*) {
  // The grab strips: the window's ground with a faint edge at the column's left.
  QPainter p(this);
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(0, 0, 0, height() - 1);
}

}  // namespace velmora::toolkit
