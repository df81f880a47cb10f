// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/settings_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "explorer/options.h"

namespace velmora::explorer {
namespace {

using Kind = SettingRow::Kind;

// A colour as text ("#rrggbb", "255,255,255", "white") with a button that opens the colour
// chooser; the text is what counts.
QWidget* colour_control(QWidget* parent, const QString& value, QLineEdit** edit_out) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* edit = new QLineEdit(value, box);
  auto* choose = new QPushButton("Choose...", box);
  layout->addWidget(edit, 1);
  layout->addWidget(choose);
  QObject::connect(choose, &QPushButton::clicked, box, [edit, box] {
    const QColor c = QColorDialog::getColor(QColor(edit->text()), box);
    if (c.isValid()) edit->setText(c.name());
  });
  *edit_out = edit;
  return box;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, const engine::Settings& settings,
                               std::function<QString(const engine::Settings&)> name_example)
    : QDialog(parent), initial_(settings), name_example_(std::move(name_example)) {
  setWindowTitle("Settings");
  auto* tabs = new QTabWidget(this);
  QMap<QString, QFormLayout*> forms;
  for (const SettingRow& row : setting_rows()) {
    QFormLayout*& form = forms[row.group];
    if (!form) {
      auto* page = new QWidget(tabs);
      form = new QFormLayout(page);
      tabs->addTab(page, row.group);
    }
    QWidget* page = form->parentWidget();
    const QVariant value = row.get(settings);
    switch (row.kind) {
      case Kind::kCheck: {
        auto* check = new QCheckBox(row.label, page);
        check->setChecked(value.toBool());
        form->addRow(check);
        controls_.emplace_back(&row, check);
        break;
      }
      case Kind::kChoice: {
        auto* combo = new QComboBox(page);
        for (const char* c : row.choices) combo->addItem(c);
        combo->setCurrentIndex(value.toInt());
        form->addRow(row.label, combo);
        controls_.emplace_back(&row, combo);
        break;
      }
      case Kind::kColour: {
        QLineEdit* edit = nullptr;
        form->addRow(row.label, colour_control(page, value.toString(), &edit));
        controls_.emplace_back(&row, edit);
        break;
      }
      case Kind::kNumber: {
        auto* spin = new QSpinBox(page);
        spin->setRange(row.min, row.max);
        spin->setValue(value.toInt());
        form->addRow(row.label, spin);
        controls_.emplace_back(&row, spin);
        connect(spin, &QSpinBox::valueChanged, this, [this] { update_example(); });
        break;
      }
      case Kind::kText: {
        auto* edit = new QLineEdit(value.toString(), page);
        form->addRow(row.label, edit);
        controls_.emplace_back(&row, edit);
        if (QString(row.key) == kNameTemplateKey && name_example_) {
          example_ = new QLabel(page);
          example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
          form->addRow("", example_);
        }
        connect(edit, &QLineEdit::textChanged, this, [this] { update_example(); });
        break;
      }
    }
    if (row.kind == Kind::kChoice) {
      connect(static_cast<QComboBox*>(controls_.back().second), &QComboBox::currentIndexChanged,
              this, [this] { update_example(); });
    } else if (row.kind == Kind::kCheck) {
      connect(static_cast<QCheckBox*>(controls_.back().second), &QCheckBox::toggled, this,
              [this] { update_example(); });
    }
  }
  update_example();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
}

engine::Settings SettingsDialog::settings() const {
  engine::Settings s = initial_;
  for (const auto& [row, widget] : controls_) {
    switch (row->kind) {
      case Kind::kCheck: row->set(s, static_cast<QCheckBox*>(widget)->isChecked()); break;
      case Kind::kChoice: row->set(s, static_cast<QComboBox*>(widget)->currentIndex()); break;
      case Kind::kColour:
      case Kind::kText: row->set(s, static_cast<QLineEdit*>(widget)->text()); break;
      case Kind::kNumber: row->set(s, static_cast<QSpinBox*>(widget)->value()); break;
    }
  }
  return s;
}

void SettingsDialog::update_example() {
  if (!example_) return;
  // A template the setting refuses says why instead of naming a file.
  for (const auto& [row, widget] : controls_) {
    if (row->kind != Kind::kText || !row->check) continue;
    const QString why = row->check(static_cast<QLineEdit*>(widget)->text());
    if (QString(row->key) == kNameTemplateKey && !why.isEmpty()) {
      example_->setText("Not a name: " + why);
      return;
    }
  }
  example_->setText("Example: " + name_example_(settings()));
}

QWidget* SettingsDialog::control(const char* key) const {
  for (const auto& [row, widget] : controls_) {
    if (QString(row->key) == key) return widget;
  }
  return nullptr;
}

}  // namespace velmora::explorer
