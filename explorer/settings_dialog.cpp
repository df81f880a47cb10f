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
#include "picture/output_formats.h"
#include "toolkit/mnemonics.h"
#include "toolkit/named_combo_box.h"

namespace velmora::explorer {
namespace {

using Kind = SettingRow::Kind;

// A colour as text ("#rrggbb", "255,255,255", "white") with a button that opens the colour
// chooser; the text is what counts.
QWidget* colour_control(QWidget* parent, const QString& name, const QString& value,
                        QLineEdit** edit_out) {
  // Returns the row's container; the text field comes back through EDIT_OUT, and the zero margins
  // line the row up with the form's other fields.
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* edit = new QLineEdit(value, box);
  auto* choose = new QPushButton("Choose...", box);
  edit->setAccessibleName(name);
  choose->setAccessibleName("Choose " + name.toLower());
  layout->addWidget(edit, 1);
  layout->addWidget(choose);
  box->setFocusProxy(edit);  // the label's Alt and letter lead to the field
  QObject::connect(choose, &QPushButton::clicked, box, [edit, box] {
    // The chooser opens at the colour parsed from the field. Cancelling it gives an invalid
    // colour, which leaves the text unchanged; a colour picked replaces the text with its
    // "#rrggbb" name.
    const QColor c = QColorDialog::getColor(QColor(edit->text()), box);
    if (c.isValid()) edit->setText(c.name());
  });
  *edit_out = edit;
  return box;
}

// Whether the setting KEY has any effect under SETTINGS: one that has none is shown disabled.
bool applies(const QString& key, const engine::Settings& settings) {
  const EncodeSettings& encode = settings.output.encode;
  const OutputFormat format = encode.format;
  // Keys not tested here always apply.
  if (key == "output/quality") return quality_applies(encode);
  if (key == "output/progressive" || key == "output/subsampling" || key == "output/optimise_huffman")
    return format == OutputFormat::kJpeg;
  if (key == "output/compression") return format == OutputFormat::kPng;
  // Whether a format has a lossless mode comes from the output format table, not from a fixed
  // list.
  if (key == "output/lossless") return output_format(format).has_lossless;
  if (key == "output/speed") return format == OutputFormat::kAvif;
  if (key == "sizing/crop") return settings.size_mode == engine::SizeMode::kFill;
  if (key == "photos/intent") return settings.convert_to_srgb;
  return true;
}

// What a name template may hold, under its field and in its tooltip.
constexpr char kTemplateTokens[] =
    "{name} the file's name, {stem} without its extension, {ext} the format's extension, "
    "{w} {h} the output's size, {n} its place in the run, {date} the day taken, "
    "{parent} the file's folder, {preset} the size's name";

// LABEL with a mnemonic: its first letter or digit that TAKEN does not hold yet, which is then
// taken; LABEL in the "&" notation.
QString with_mnemonic(const QString& label, QString& taken) {
  // Letters are compared in upper case. For example, with TAKEN "OC" the label "Output" skips 'O'
  // and takes 'u', and TAKEN becomes "OCU". A label with no free letter or digit gets no mnemonic.
  for (QChar c : label) {
    if (!c.isLetterOrNumber() || taken.contains(c.toUpper())) continue;
    taken += c.toUpper();
    return toolkit::caption_with_mnemonic(label, c);
  }
  return toolkit::caption_with_mnemonic(label, QChar());
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, const engine::Settings& settings,
                               std::function<QString(const engine::Settings&)> name_example)
    : QDialog(parent), initial_(settings), name_example_(std::move(name_example)) {
  setWindowTitle("Settings");
  auto* tabs = new QTabWidget(this);
  QMap<QString, QFormLayout*> forms;
  // Alt and a letter: the pages by their first letters, OK and Cancel by theirs, then on each
  // page every setting by a letter of its label that is free there.
  QString page_keys = "OC";
  for (const SettingRow& row : setting_rows()) {
    // One page per group, in the order each group first appears among the rows.
    if (forms.contains(row.group)) continue;
    auto* page = new QWidget(tabs);
    forms[row.group] = new QFormLayout(page);
    tabs->addTab(page, with_mnemonic(row.group, page_keys));
    page->setAccessibleName(row.group);
  }
  QMap<QString, QString> taken;
  for (const SettingRow& row : setting_rows()) {
    QFormLayout* form = forms[row.group];
    QWidget* page = form->parentWidget();
    QString& keys = taken[row.group];
    // Every page's letters start from the page and button letters, so a setting never takes one of
    // those, though two pages may use the same letter for different settings.
    if (keys.isEmpty()) keys = page_keys;
    const QString label = with_mnemonic(row.label, keys);
    const QVariant value = row.get(settings);
    switch (row.kind) {
      case Kind::kCheck: {
        auto* check = new QCheckBox(label, page);
        check->setChecked(value.toBool());
        form->addRow(check);
        controls_.emplace_back(&row, check);
        break;
      }
      case Kind::kChoice: {
        auto* combo = new toolkit::TNamedComboBox(page);
        for (const char* c : row.choices) combo->addItem(c);
        // The choice's index is stored as the setting's value; settings() writes the current index
        // back through the row's setter.
        combo->setCurrentIndex(value.toInt());
        form->addRow(label, combo);
        controls_.emplace_back(&row, combo);
        break;
      }
      case Kind::kColour: {
        QLineEdit* edit = nullptr;
        // The line edit, not its container, is kept as the control, so settings() reads the text;
        // update_enabled reaches the container through the parent.
        form->addRow(label, colour_control(page, row.label, value.toString(), &edit));
        controls_.emplace_back(&row, edit);
        break;
      }
      case Kind::kNumber: {
        auto* spin = new QSpinBox(page);
        spin->setRange(row.min, row.max);
        spin->setValue(value.toInt());
        form->addRow(label, spin);
        controls_.emplace_back(&row, spin);
        // Each change of any control runs update_example, which also refreshes which controls are
        // enabled.
        connect(spin, &QSpinBox::valueChanged, this, [this] { update_example(); });
        break;
      }
      case Kind::kText: {
        auto* edit = new QLineEdit(value.toString(), page);
        form->addRow(label, edit);
        controls_.emplace_back(&row, edit);
        // Only the name template gets the token help; the example label is added only when a name
        // example function was given.
        if (QString(row.key) == kNameTemplateKey) {
          edit->setToolTip(kTemplateTokens);
          edit->setAccessibleDescription(kTemplateTokens);
          auto* tokens = new QLabel(kTemplateTokens, page);
          tokens->setWordWrap(true);
          tokens->setTextInteractionFlags(Qt::TextSelectableByMouse);
          form->addRow("", tokens);
        }
        if (QString(row.key) == kNameTemplateKey && name_example_) {
          example_ = new QLabel(page);
          example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
          form->addRow("", example_);
        }
        connect(edit, &QLineEdit::textChanged, this, [this] { update_example(); });
        break;
      }
    }
    // A screen reader says what the control is for, not only its value ("Perceptual").
    if (row.kind != Kind::kColour) controls_.back().second->setAccessibleName(row.label);
    if (row.kind == Kind::kChoice) {
      // Choices and checks get their change signal here; numbers and text were connected inside
      // the switch.
      connect(static_cast<QComboBox*>(controls_.back().second), &QComboBox::currentIndexChanged,
              this, [this] { update_example(); });
    } else if (row.kind == Kind::kCheck) {
      connect(static_cast<QCheckBox*>(controls_.back().second), &QCheckBox::toggled, this,
              [this] { update_example(); });
    }
  }
  // Called once before the dialog is shown, so the enabled states and the example match the
  // starting settings.
  update_example();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
}

engine::Settings SettingsDialog::settings() const {
  // Starts from the settings the dialog opened with, so settings without a row keep their value;
  // each row then writes its control's current value.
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

void SettingsDialog::update_enabled() {
  // Enabled states follow the values the controls show now, not the settings the dialog opened
  // with.
  const engine::Settings shown = settings();
  for (const auto& [row, widget] : controls_) {
    const bool on = applies(row->key, shown);
    // The colour's field and its button, with the label beside them.
    QWidget* control = row->kind == Kind::kColour ? widget->parentWidget() : widget;
    control->setEnabled(on);
    // The label is looked up in the page's form layout; when there is no form layout, only the
    // control changes.
    if (auto* form = qobject_cast<QFormLayout*>(control->parentWidget()->layout()))
      if (QWidget* label = form->labelForField(control)) label->setEnabled(on);
  }
}

void SettingsDialog::update_example() {
  update_enabled();
  // Without an example label only the enabled states are refreshed.
  if (!example_) return;
  // A template the setting refuses says why instead of naming a file.
  for (const auto& [row, widget] : controls_) {
    // Every text row that has a check is checked, but only a refusal of the name template replaces
    // the example.
    if (row->kind != Kind::kText || !row->check) continue;
    const QString why = row->check(static_cast<QLineEdit*>(widget)->text());
    if (QString(row->key) == kNameTemplateKey && !why.isEmpty()) {
      example_->setText("Not a name: " + why);
      return;
    }
  }
  // The example is built from the settings the controls show now.
  example_->setText("Example: " + name_example_(settings()));
}

QWidget* SettingsDialog::control(const char* key) const {
  // Looks a control up by its setting key: a colour row gives its line edit, and a key with no row
  // gives nullptr.
  for (const auto& [row, widget] : controls_) {
    if (QString(row->key) == key) return widget;
  }
  return nullptr;
}

}  // namespace velmora::explorer
