// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog behind Options > Settings...: one section per group of settings, each
// setting shown by the control its kind wants, built from the table of settings rows.
#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QLabel>
#include <QString>

#include "engine/settings.h"

class QWidget;

namespace velmora::explorer {

struct SettingRow;

class SettingsDialog final : public QDialog {
 public:
  // Shows SETTINGS; nothing changes until the caller takes settings() after OK. NAME_EXAMPLE,
  // when given, words the name the settings as shown give an output, under the name template's
  // row, again at every change.
  SettingsDialog(QWidget* parent, const engine::Settings& settings,
                 std::function<QString(const engine::Settings&)> name_example = {});

  // The settings as the dialog's controls show them now.
  engine::Settings settings() const;

  // The control of the setting KEY (a QCheckBox, QComboBox, QSpinBox or QLineEdit), or nullptr.
  QWidget* control(const char* key) const;
  // The example of an output's name (see the constructor), or nullptr without one.
  QLabel* name_example() const { return example_; }

 private:
  void update_example();
  // Each setting that has no effect under the settings as shown is disabled, with its label.
  void update_enabled();

  engine::Settings initial_;
  std::function<QString(const engine::Settings&)> name_example_;
  QLabel* example_ = nullptr;
  std::vector<std::pair<const SettingRow*, QWidget*>> controls_;
};

}  // namespace velmora::explorer
