// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/options.h"

#include <QDialog>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <iterator>

#include "explorer/settings_dialog.h"
#include "toolkit/mnemonics.h"

namespace velmora::explorer {
namespace {

using engine::Settings;
using Kind = SettingRow::Kind;

// The window's names of the output formats, in the order of their rows.
std::vector<const char*> format_labels() {
  // Takes each row's label as a C string in row order, so choice index i of the format row always
  // means output_formats()[i], which that row's setter relies on.
  std::vector<const char*> labels;
  for (const OutputFormatRow& row : output_formats()) labels.push_back(row.label.data());
  return labels;
}

// The sizing modes the window offers, in the order of their choice; the percentage is not one:
// the window works a percentage out into its target itself.
struct ModeChoice {
  // The mode this choice applies; the choice's position in kModes is the index the settings file
  // keeps for it.
  engine::SizeMode mode;
  const char* caption;     // in the settings dialog
  const char* short_name;  // in the target panel
};
// The settings file stores a mode as its index in this table, so reordering the rows changes what
// a saved index means; the caption list and mode_text both read this same table.
constexpr ModeChoice kModes[] = {
    {engine::SizeMode::kExact, "Stretch to exactly the target", "stretch"},
    {engine::SizeMode::kFit, "Fit inside the target", "fit"},
    {engine::SizeMode::kFill, "Fill the target, cropping what overflows", "fill"},
    {engine::SizeMode::kPad, "Fit inside the target, padded with the background", "pad"},
    {engine::SizeMode::kLongEdge, "Long edge to the target's longer side", "long edge"},
    {engine::SizeMode::kShortEdge, "Short edge to the target's shorter side", "short edge"},
    {engine::SizeMode::kWidth, "Width to the target's width", "width"},
    {engine::SizeMode::kHeight, "Height to the target's height", "height"},
};

// Linear search for MODE's row; its index is what the dialog shows and what the file saves.
int mode_index(engine::SizeMode mode) {
  for (size_t i = 0; i < std::size(kModes); ++i)
    if (kModes[i].mode == mode) return int(i);
  // A mode with no row here, such as the percentage, shows as the first choice, stretch, and after
  // a save and load it reads back as stretch.
  return 0;
}

// Captions in table order, so the dialog's choice index equals the kModes index the setter looks
// up.
std::vector<const char*> mode_captions() {
  std::vector<const char*> captions;
  for (const ModeChoice& m : kModes) captions.push_back(m.caption);
  return captions;
}

// The sharpening amounts offered, from off to strong; the light one is the tool's default.
constexpr float kSharpenAmounts[] = {0.0f, kDefaultSharpen, 1.0f, 2.0f};

// Maps any amount to the offered amount nearest it, since the dialog can only show one of these
// four.
int sharpen_index(float amount) {
  int nearest = 0;
  for (int i = 1; i < int(std::size(kSharpenAmounts)); ++i) {
    // Strict less-than keeps the earlier entry on a tie: 1.5 is 0.5 from both 1.0 and 2.0, so it
    // shows as Medium; 0.0 matches Off exactly.
    if (std::abs(kSharpenAmounts[i] - amount) < std::abs(kSharpenAmounts[nearest] - amount))
      nearest = i;
  }
  return nearest;
}

// Each row lists key, group, label, kind, choices, whether it is a menu item, getter and setter,
// then for numbers the range and for text a checker; the captureless lambdas become the plain
// function pointers SettingRow holds. The order here is the dialog's order.
std::vector<SettingRow> make_rows() {
  return {
      {"photos/auto_orient", "Photos", "Turn photos upright", Kind::kCheck, {}, true,
       [](const Settings& s) { return QVariant(s.auto_orient); },
       [](Settings& s, const QVariant& v) { s.auto_orient = v.toBool(); }},
      {"photos/convert_to_srgb", "Photos", "Convert colour profiles to sRGB", Kind::kCheck, {},
       true, [](const Settings& s) { return QVariant(s.convert_to_srgb); },
       [](Settings& s, const QVariant& v) { s.convert_to_srgb = v.toBool(); }},
      {"photos/intent", "Photos", "Colour conversion", Kind::kChoice,
       {"Perceptual", "Relative colorimetric"}, false,
       [](const Settings& s) { return QVariant(int(s.intent)); },
       [](Settings& s, const QVariant& v) {
         // The choice index maps to the enum explicitly: 1 is relative colorimetric and any other
         // index is perceptual.
         s.intent = v.toInt() == 1 ? RenderingIntent::kRelativeColorimetric
                                   : RenderingIntent::kPerceptual;
       }},
      {"photos/metadata", "Photos", "Metadata kept in the output", Kind::kChoice,
       {"None", "All but location", "All"}, false,
       [](const Settings& s) { return QVariant(int(s.metadata)); },
       [](Settings& s, const QVariant& v) {
         // Index 1 keeps all but location and 2 keeps all; any other index keeps none.
         const int i = v.toInt();
         s.metadata = i == 1   ? MetadataPolicy::kNoLocation
                      : i == 2 ? MetadataPolicy::kAll
                               : MetadataPolicy::kNone;
       }},
      {"photos/background", "Photos", "Background under transparent pixels", Kind::kColour, {},
       false, [](const Settings& s) { return QVariant(QString::fromStdString(engine::colour_text(s.background))); },
       [](Settings& s, const QVariant& v) {
         // A text that does not parse as a colour leaves the background as it was; c is read only
         // when parsing succeeds.
         uint32_t c;
         if (engine::parse_colour(v.toString().toStdString(), &c)) s.background = c;
       }},
      {"photos/keep_dates", "Photos", "Give each output its source's date", Kind::kCheck, {},
       false, [](const Settings& s) { return QVariant(s.keep_dates); },
       [](Settings& s, const QVariant& v) { s.keep_dates = v.toBool(); }},
      {"photos/icon_nearest_target", "Photos", "Take the icon image nearest the target size",
       Kind::kCheck, {}, false, [](const Settings& s) { return QVariant(s.icon_nearest_target); },
       [](Settings& s, const QVariant& v) { s.icon_nearest_target = v.toBool(); }},
      {"output/format", "Output", "Format", Kind::kChoice, format_labels(), false,
       [](const Settings& s) { return QVariant(int(s.output.encode.format)); },
       [](Settings& s, const QVariant& v) {
         // The index goes into output_formats() unchecked; values from the file pass fits(), which
         // bounds them by the choice count, and format_labels makes that count equal to the number
         // of formats.
         s.output.encode.format = output_formats()[size_t(v.toInt())].format;
       }},
      {"output/quality", "Output", "Quality (JPEG, WebP, AVIF, JPEG XL)", Kind::kNumber, {},
       false, [](const Settings& s) { return QVariant(s.output.encode.quality); },
       [](Settings& s, const QVariant& v) { s.output.encode.quality = v.toInt(); },
       engine::kMinQuality, engine::kMaxQuality},
      {"output/max_bytes", "Output", "At most this many bytes (empty: any size)", Kind::kText, {},
       false,
       [](const Settings& s) {
         // Zero means no size limit and shows as an empty field; any other value shows as its
         // plain number.
         return QVariant(s.output.max_bytes ? QString::number(s.output.max_bytes) : QString());
       },
       [](Settings& s, const QVariant& v) {
         // Empty text clears the limit to zero; a text that does not parse as a byte count leaves
         // the limit as it was.
         uint64_t n = 0;
         const QString text = v.toString().trimmed();
         if (text.isEmpty()) s.output.max_bytes = 0;
         else if (engine::parse_byte_count(text.toStdString(), &n)) s.output.max_bytes = n;
       },
       0, 0,
       [](const QString& text) {
         // Trims the text as the setter does, so " 5k " passes here and is also accepted there; an
         // empty result means the text is valid.
         uint64_t n = 0;
         if (text.trimmed().isEmpty() || engine::parse_byte_count(text.trimmed().toStdString(), &n))
           return QString();
         // The message the dialog shows for a text that neither is empty nor parses.
         return QString("a number of bytes, with k or M for thousands or millions");
       }},
      {"output/progressive", "Output", "JPEG: progressive", Kind::kCheck, {}, false,
       [](const Settings& s) { return QVariant(s.output.encode.progressive); },
       [](Settings& s, const QVariant& v) { s.output.encode.progressive = v.toBool(); }},
      {"output/subsampling", "Output", "JPEG: colour resolution", Kind::kChoice,
       {"Half (4:2:0)", "Full (4:4:4)"}, false,
       [](const Settings& s) { return QVariant(int(s.output.encode.subsampling)); },
       [](Settings& s, const QVariant& v) {
         // Index 1 is full colour resolution; any other index is 4:2:0.
         s.output.encode.subsampling =
             v.toInt() == 1 ? ChromaSubsampling::k444 : ChromaSubsampling::k420;
       }},
      {"output/optimise_huffman", "Output", "JPEG: optimised Huffman tables", Kind::kCheck, {},
       false, [](const Settings& s) { return QVariant(s.output.encode.optimise_coding); },
       [](Settings& s, const QVariant& v) { s.output.encode.optimise_coding = v.toBool(); }},
      {"output/compression", "Output", "PNG: compression level", Kind::kNumber, {}, false,
       [](const Settings& s) { return QVariant(s.output.encode.compression_level); },
       [](Settings& s, const QVariant& v) { s.output.encode.compression_level = v.toInt(); },
       kMinCompressionLevel, kMaxCompressionLevel},
      {"output/lossless", "Output", "WebP, JPEG XL: lossless", Kind::kCheck, {}, false,
       [](const Settings& s) { return QVariant(s.output.encode.lossless); },
       [](Settings& s, const QVariant& v) { s.output.encode.lossless = v.toBool(); }},
      {"output/speed", "Output", "AVIF: speed (0 slowest, smallest)", Kind::kNumber, {}, false,
       [](const Settings& s) { return QVariant(s.output.encode.speed); },
       [](Settings& s, const QVariant& v) { s.output.encode.speed = v.toInt(); }, kMinSpeed,
       kMaxSpeed},
      {kNameTemplateKey, "Output", "File names", Kind::kText, {}, false,
       [](const Settings& s) { return QVariant(QString::fromStdString(s.name_template)); },
       [](Settings& s, const QVariant& v) {
         // The template is kept only when engine::template_error finds nothing wrong with it;
         // otherwise the old template stays.
         const std::string t = v.toString().toStdString();
         if (engine::template_error(t).empty()) s.name_template = t;
       },
       0, 0,
       [](const QString& text) {
         // Reports the same error the setter tests, so the dialog refuses exactly the templates
         // the setter would ignore.
         return QString::fromStdString(engine::template_error(text.toStdString()));
       }},
      {"output/clash", "Output", "When a name is taken", Kind::kChoice,
       {"Replace the file", "Write no file at all", "Add (2), (3) to the name",
        "Skip that file, write the others"},
       false,
       [](const Settings& s) { return QVariant(int(s.clash)); },
       [](Settings& s, const QVariant& v) { s.clash = engine::ClashPolicy(v.toInt()); }},
      {"window/keep_chosen_size", "Window", "Keep the chosen size when selecting files",
       Kind::kCheck, {}, true, [](const Settings& s) { return QVariant(s.keep_chosen_size); },
       [](Settings& s, const QVariant& v) { s.keep_chosen_size = v.toBool(); }},
      {"window/only_readable_files", "Window",
       "List only files with the extension of a picture format", Kind::kCheck, {}, true,
       [](const Settings& s) { return QVariant(s.only_readable_files); },
       [](Settings& s, const QVariant& v) { s.only_readable_files = v.toBool(); }},
      {"window/fit_preview", "Window", "Fit the preview in its box", Kind::kCheck, {}, true,
       [](const Settings& s) { return QVariant(s.fit_preview); },
       [](Settings& s, const QVariant& v) { s.fit_preview = v.toBool(); }},
      {"window/list_thumbnails", "Window", "Thumbnails in the file list", Kind::kCheck, {},
       true, [](const Settings& s) { return QVariant(s.list_thumbnails); },
       [](Settings& s, const QVariant& v) { s.list_thumbnails = v.toBool(); }},
      {"window/show_keyed_colour", "Window", "Show the bottom-left colour in the preview",
       Kind::kCheck, {}, false, [](const Settings& s) { return QVariant(s.show_keyed_colour); },
       [](Settings& s, const QVariant& v) { s.show_keyed_colour = v.toBool(); }},
      {"window/preview_as_output", "Window",
       "Preview as written (hold the mouse on it for the source)",
       Kind::kCheck, {}, true, [](const Settings& s) { return QVariant(s.preview_as_output); },
       [](Settings& s, const QVariant& v) { s.preview_as_output = v.toBool(); }},
      {"window/preview_checkerboard", "Window",
       "Checkerboard behind transparent pixels, for formats that keep them", Kind::kCheck, {},
       false, [](const Settings& s) { return QVariant(s.preview_checkerboard); },
       [](Settings& s, const QVariant& v) { s.preview_checkerboard = v.toBool(); }},
      {"window/tell_distorted", "Window",
       "Tell how many pictures the stretch gave other proportions", Kind::kCheck, {}, false,
       [](const Settings& s) { return QVariant(s.tell_distorted); },
       [](Settings& s, const QVariant& v) { s.tell_distorted = v.toBool(); }},
      {"window/preview_tab_stop", "Window", "Tab stops at the preview (arrow keys scroll it)",
       Kind::kCheck, {}, false, [](const Settings& s) { return QVariant(s.preview_tab_stop); },
       [](Settings& s, const QVariant& v) { s.preview_tab_stop = v.toBool(); }},
      {"window/remember_window", "Window",
       "Remember the folder, window size and target between runs", Kind::kCheck, {}, false,
       [](const Settings& s) { return QVariant(s.remember_window); },
       [](Settings& s, const QVariant& v) { s.remember_window = v.toBool(); }},
      {"sizing/mode", "Sizing", "How the target size is applied", Kind::kChoice, mode_captions(),
       false, [](const Settings& s) { return QVariant(mode_index(s.size_mode)); },
       [](Settings& s, const QVariant& v) { s.size_mode = kModes[size_t(v.toInt())].mode; }},
      {"sizing/crop", "Sizing", "Where a fill crops", Kind::kChoice,
       {"Around the centre", "Around the most detailed region"}, false,
       [](const Settings& s) { return QVariant(int(s.crop_anchor)); },
       [](Settings& s, const QVariant& v) {
         // Index 1 crops around the most detailed region; any other index crops around the centre.
         s.crop_anchor = v.toInt() == 1 ? engine::CropAnchor::kSmart : engine::CropAnchor::kCentre;
       }},
      {"sizing/shrink_only", "Sizing", "Never enlarge a picture", Kind::kCheck, {}, true,
       [](const Settings& s) { return QVariant(s.shrink_only); },
       [](Settings& s, const QVariant& v) { s.shrink_only = v.toBool(); }},
      {"sizing/filter", "Sizing", "Filter", Kind::kChoice,
       {"Area averaging", "Lanczos-3", "Catmull-Rom cubic"}, false,
       [](const Settings& s) { return QVariant(int(s.filter)); },
       [](Settings& s, const QVariant& v) { s.filter = Filter(v.toInt()); }},
      {"sizing/linear_light", "Sizing", "Average in linear light", Kind::kCheck, {}, false,
       [](const Settings& s) { return QVariant(s.linear_light); },
       [](Settings& s, const QVariant& v) { s.linear_light = v.toBool(); }},
      {"sizing/sharpen", "Sizing", "Sharpen after downscaling", Kind::kChoice,
       {"Off", "Light", "Medium", "Strong"}, false,
       [](const Settings& s) { return QVariant(sharpen_index(s.sharpen)); },
       [](Settings& s, const QVariant& v) { s.sharpen = kSharpenAmounts[size_t(v.toInt())]; }},
      // The window's batch only: the preview shows the picture at its full size.
      {"speed/fast_decode", "Speed", "Fast decoding for smaller sizes", Kind::kCheck, {}, false,
       [](const Settings& s) { return QVariant(s.fast_decode); },
       [](Settings& s, const QVariant& v) { s.fast_decode = v.toBool(); }},
      // Checked from a file's header before it is decoded, in the preview, the thumbnails and the
      // batch alike.
      {"limits/max_megapixels", "Limits", "Largest picture read (megapixels)", Kind::kNumber, {},
       false, [](const Settings& s) { return QVariant(int(s.max_pixels / 1000000)); },
       [](Settings& s, const QVariant& v) { s.max_pixels = uint64_t(v.toInt()) * 1000000; }, 1,
       engine::kMaxMegapixels},
  };
}

// A value read from the settings file fits its row, or the default stays.
bool fits(const SettingRow& row, const QVariant& v) {
  // Each kind has its own test; a value that fails it is skipped by load_settings, so a
  // hand-edited or old file cannot put an out-of-range value into the settings.
  switch (row.kind) {
    // Only the literal texts true and false pass, the forms QSettings writes for booleans; 1 or
    // yes leave the default.
    case Kind::kCheck: return v.toString() == "true" || v.toString() == "false";
    case Kind::kChoice: {
      bool ok = false;
      const int i = v.toInt(&ok);
      // The value must be an integer that indexes a choice: with three choices, only 0, 1 and 2
      // pass.
      return ok && i >= 0 && size_t(i) < row.choices.size();
    }
    case Kind::kColour: {
      uint32_t c;
      // The colour must parse, the same test the background setter applies.
      return engine::parse_colour(v.toString().toStdString(), &c);
    }
    case Kind::kNumber: {
      bool ok = false;
      const int i = v.toInt(&ok);
      // The integer must lie in the row's inclusive [min, max] range.
      return ok && i >= row.min && i <= row.max;
    }
    // A text row with no checker accepts any text; with one, the text passes only when the checker
    // returns empty.
    case Kind::kText: return !row.check || row.check(v.toString()).isEmpty();
  }
  // Reached only for a kind value none of the cases name.
  return false;
}

}  // namespace

// The short name of the mode, then its qualifiers: fill with the smart anchor and shrink-only
// gives "fill, smart crop, shrink only"; fit alone gives "fit".
QString mode_text(const engine::Settings& settings) {
  QString text = kModes[size_t(mode_index(settings.size_mode))].short_name;
  // The crop anchor is named only under fill, the one mode here that crops.
  if (settings.size_mode == engine::SizeMode::kFill &&
      settings.crop_anchor == engine::CropAnchor::kSmart)
    text += ", smart crop";
  if (settings.shrink_only) text += ", shrink only";
  return text;
}

// Built once, on the first call, and never changed afterwards, so the rows keep fixed addresses
// for the whole run; the menu's lambdas and items_ hold pointers and references to them.
const std::vector<SettingRow>& setting_rows() {
  static const std::vector<SettingRow> rows = make_rows();
  return rows;
}

// The user's generic configuration folder as Qt reports it, with the program's subfolder and file
// name.
QString settings_file_path() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath("velmora/velmora.conf");
}

// Starts from the Settings defaults and overwrites only the keys present and valid, so one bad or
// missing entry never costs the others.
engine::Settings load_settings() {
  engine::Settings settings;
  QSettings file(settings_file_path(), QSettings::IniFormat);
  for (const SettingRow& row : setting_rows()) {
    const QVariant v = file.value(row.key);
    if (v.isValid() && fits(row, v)) row.set(settings, v);
  }
  return settings;
}

void save_settings(const engine::Settings& settings) {
  // INI format, so each key such as photos/auto_orient becomes a section and a name in a plain
  // text file.
  QSettings file(settings_file_path(), QSettings::IniFormat);
  // Writes every row, not only changed ones, so the file always holds a full set after a save.
  for (const SettingRow& row : setting_rows()) file.setValue(row.key, row.get(settings));
  // Writes the file out before returning instead of leaving it to the QSettings destructor.
  file.sync();
}

// Builds the menu from the rows and gives each item a mnemonic, then sets the check marks from
// SETTINGS.
OptionsMenu::OptionsMenu(QWidget* window, QMenuBar* bar, engine::Settings& settings,
                         std::function<void()> on_change)
    : QObject(window), window_(window), settings_(settings), on_change_(std::move(on_change)) {
  // Parented to the window, so the window's destruction deletes it.
  menu_ = new QMenu("Options", window);
  bar->addMenu(menu_);
  for (const SettingRow& row : setting_rows()) {
    // Only rows flagged in_menu become items; the menu items toggle booleans, so these are meant
    // to be checkboxes.
    if (!row.in_menu) continue;
    QAction* a = menu_->addAction(row.label);
    a->setCheckable(true);
    // Captures the row by reference, which stays valid because setting_rows never changes. The
    // change goes into a copy and then through apply, so settings_ only ever changes with a save
    // and a call to on_change_.
    QObject::connect(a, &QAction::triggered, this, [this, &row](bool checked) {
      engine::Settings changed = settings_;
      row.set(changed, QVariant(checked));
      apply(changed);
    });
    items_.emplace_back(&row, a);
  }
  menu_->addSeparator();
  // Follows the separator, so it is the last action and picks its mnemonic after every setting
  // item.
  settings_item_ = menu_->addAction("Settings...");
  QObject::connect(settings_item_, &QAction::triggered, this, [this] { open_dialog(); });
  // Each item answers to the first letter of its caption that no item above it has taken.
  QString taken;
  // Walks all actions in menu order, the separator too, whose empty text takes nothing. Letters
  // are compared in upper case, so "Turn photos upright" taking T keeps a later item from taking
  // t; an item whose letters are all taken gets no mnemonic.
  for (QAction* a : menu_->actions()) {
    for (QChar c : a->text()) {
      if (c.isLetterOrNumber() && !taken.contains(c.toUpper())) {
        taken += c.toUpper();
        toolkit::set_mnemonic(a, c);
        break;
      }
    }
  }
  // The actions start unchecked, so they are set from the loaded settings once all of them exist.
  refresh_items();
}

// Linear search by key text over the menu items only; a setting that is not a menu item gives
// nullptr.
QAction* OptionsMenu::item(const char* key) const {
  for (const auto& [row, action] : items_) {
    if (QString(row->key) == key) return action;
  }
  return nullptr;
}

// Stores, saves, updates the check marks, then calls on_change_, so the window's callback sees the
// settings both saved and shown.
void OptionsMenu::apply(const engine::Settings& changed) {
  settings_ = changed;
  save_settings(settings_);
  refresh_items();
  if (on_change_) on_change_();
}

void OptionsMenu::open_dialog() {
  // Modal: exec returns only once the dialog is closed.
  SettingsDialog dialog(window_, settings_, name_example_);
  // Only OK applies; cancelling leaves the settings, the file and the items untouched.
  if (dialog.exec() == QDialog::Accepted) apply(dialog.settings());
}

void OptionsMenu::refresh_items() {
  // Reads each item's setting as a boolean, which holds because only check rows are menu items.
  for (const auto& [row, action] : items_) action->setChecked(row->get(settings_).toBool());
}

}  // namespace velmora::explorer
