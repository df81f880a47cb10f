// The settings dialog behind Options > Settings...: one section per group of settings, each
// setting shown by the control its kind wants, built from the table of settings rows.
#pragma once

#include <vector>

#include <QDialog>

#include "engine/settings.h"

class QWidget;

namespace velmora::explorer {

struct SettingRow;

class SettingsDialog final : public QDialog {
 public:
  // Shows SETTINGS; nothing changes until the caller takes settings() after OK.
  SettingsDialog(QWidget* parent, const engine::Settings& settings);

  // The settings as the dialog's controls show them now.
  engine::Settings settings() const;

  // The control of the setting KEY (a QCheckBox, QComboBox or QLineEdit), or nullptr.
  QWidget* control(const char* key) const;

 private:
  engine::Settings initial_;
  std::vector<std::pair<const SettingRow*, QWidget*>> controls_;
};

}  // namespace velmora::explorer
