// SPDX-License-Identifier: GPL-3.0-or-later
// A drop-down list that a screen reader names by what it chooses. On this system Qt names a
// drop-down by the entry shown ("Perceptual", "JPEG") and leaves its purpose to the label beside
// it; a drop-down made here is named by its accessible name, its entry being its value.
#pragma once

#include <QComboBox>

namespace velmora::toolkit {

class TNamedComboBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit TNamedComboBox(QWidget* parent = nullptr);
};

}  // namespace velmora::toolkit
