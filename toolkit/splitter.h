// SPDX-License-Identifier: GPL-3.0-or-later
// TSplitter: a column block aligned left in its form's client area. Dragging it with the left
// button resizes its left neighbour, the column splitter that ends nearest to its left edge.
#pragma once

#include <cstdint>
#include <functional>

#include <QWidget>

namespace velmora::toolkit {

class TSplitter;

// OnCanResize(sender, new_size, accept): the neighbour is about to get NEW_SIZE; the handler may
// change it or clear ACCEPT.
using TCanResizeEvent = std::function<void(QObject* sender, int32_t& new_size, bool& accept)>;

constexpr int32_t kSplitterMinSize = 30;

// The neighbour's width after a drag step of SHIFT pixels: its width + SHIFT, at most its width
// plus FREE_SPACE (the client width less the right edge of the last column), at least 1; a
// result below MIN_SIZE snaps to 1. Checked arithmetic.
int32_t splitter_drag_size(int32_t neighbour_width, int32_t shift, int32_t free_space,
                           int32_t min_size = kSplitterMinSize);

class TSplitter final : public QWidget {
  Q_OBJECT

 public:
  // A splitter aligned left in FORM_CLIENT, the client area of a TForm.
  explicit TSplitter(QWidget* form_client);

  int32_t MinSize = kSplitterMinSize;
  TCanResizeEvent OnCanResize;

  // Gives the splitter a width; the columns to its right move with it. A width it already has
  // changes nothing.
  void set_width(int32_t width);

  // The left neighbour: among the visible left-aligned siblings whose right edge lies at or left
  // of this splitter's left edge, the one with the largest right edge; nullptr when none.
  TSplitter* left_neighbour() const;

  // One drag step to the pointer's client x. Public so that tests drive a drag as the mouse does.
  void begin_drag(int pointer_x);
  void drag_to(int pointer_x);
  void end_drag() { dragging_ = false; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void realign_form();
  int32_t free_space() const;

  bool dragging_ = false;
  int drag_start_pointer_ = 0;
  int drag_start_left_ = 0;
};

}  // namespace velmora::toolkit
