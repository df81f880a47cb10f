// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/presets_menu.h"

#include <QInputDialog>
#include <QMenu>

#include "batch/batch_options.h"
#include "toolkit/application.h"
#include "toolkit/mnemonics.h"

namespace velmora::explorer {
namespace {

using toolkit::MessageButtons;
using toolkit::MessageIcon;
using toolkit::MessageResult;

// Every message goes through the application's message box under the title "Velmora"; the button
// pressed is returned so that remove can test for Yes.
MessageResult tell(QWidget* window, const QString& text, MessageIcon icon,
                   MessageButtons buttons = MessageButtons::kOk) {
  return toolkit::Application->message_box().show(window, "Velmora", text, icon, buttons);
}

// Gives nothing when the dialog is cancelled; otherwise the name with its surrounding white space
// trimmed, which may be empty (save_as then does nothing).
std::optional<QString> ask_name_dialog(QWidget* window) {
  bool ok = false;
  const QString name = QInputDialog::getText(window, "Save settings as preset",
                                             "Name of the preset:", QLineEdit::Normal, QString(), &ok);
  if (!ok) return std::nullopt;
  return name.trimmed();
}

}  // namespace

std::vector<presets::PresetEntry> window_preset_entries(const engine::Settings& settings,
                                                        int32_t width, int32_t height) {
  // Starts from the tool's defaults and replaces the user settings wholesale, then puts the
  // default fast_decode back, so the window's decoding speed is never written into the preset.
  batch::BatchOptions options = batch::default_batch_options();
  const bool fast_decode = options.user.fast_decode;
  options.user = settings;
  options.user.fast_decode = fast_decode;
  // Only a chosen target (either side positive) adds a size option; 0 x 0 saves no size at all.
  if (width > 0 || height > 0) {
    options.sizes.push_back(engine::rule_for_target(settings.size_mode, width, height,
                                                    settings.shrink_only, settings.crop_anchor));
  }
  return batch::preset_entries(options);
}

WindowPreset window_preset(const std::vector<presets::PresetEntry>& entries,
                           const std::string& where, const engine::Settings& current) {
  const batch::BatchOptions options = batch::apply_preset(entries, where);
  WindowPreset preset;
  engine::Settings& s = preset.settings;
  s = options.user;
  // The window's own, and the decoding speed, which stays the window's.
  s.fast_decode = current.fast_decode;
  s.keep_chosen_size = current.keep_chosen_size;
  s.only_readable_files = current.only_readable_files;
  s.fit_preview = current.fit_preview;
  s.show_keyed_colour = current.show_keyed_colour;
  s.list_thumbnails = current.list_thumbnails;
  s.preview_tab_stop = current.preview_tab_stop;
  s.remember_window = current.remember_window;
  // The sizing fields are first copied from the window, so a preset without a size leaves the
  // window's sizing as it was; a preset with a size replaces them below.
  s.size_mode = current.size_mode;
  s.crop_anchor = current.crop_anchor;
  s.shrink_only = current.shrink_only;
  // No size in the preset: has_target stays false and width, height and percent stay 0.
  if (options.sizes.empty()) return preset;
  const engine::SizeRule& r = options.sizes.front();
  preset.has_target = true;
  s.shrink_only = r.shrink_only;
  s.crop_anchor = r.anchor;
  switch (r.mode) {
    // A preset of 50 percent gives has_target true, percent 50, width and height 0, and the mode
    // kExact.
    case engine::SizeMode::kPercent:
      // The window works a percentage out into its target: the stretch of the picture's size.
      s.size_mode = engine::SizeMode::kExact;
      preset.percent = r.percent;
      break;
    case engine::SizeMode::kExact:
    case engine::SizeMode::kFit:
    case engine::SizeMode::kFill:
    case engine::SizeMode::kPad:
      s.size_mode = r.mode;
      preset.width = r.width;
      preset.height = r.height;
      break;
    // An edge size N has no second side, so it becomes the target N x N in its own mode.
    case engine::SizeMode::kLongEdge:
    case engine::SizeMode::kShortEdge:
    case engine::SizeMode::kWidth:
    case engine::SizeMode::kHeight:
      s.size_mode = r.mode;
      preset.width = r.edge;
      preset.height = r.edge;
      break;
  }
  return preset;
}

PresetsMenu::PresetsMenu(QWidget* window, QMenu* options, Hooks hooks)
    : QObject(window), window_(window), menu_(options->addMenu("Presets")), hooks_(std::move(hooks)) {
  // The first letter of its caption that no item above it has taken, as the Options' items.
  QString taken;
  // Gathers, in upper case, the mnemonics of every other item of Options, so the letter chosen
  // below clashes with none of them.
  for (QAction* a : options->actions()) {
    if (a != menu_->menuAction() && !toolkit::mnemonic_of(a).isNull())
      taken += toolkit::mnemonic_of(a).toUpper();
  }
  // Takes the first letter of the title that is still free; when every letter is taken, the
  // submenu gets no mnemonic.
  for (QChar c : menu_->title()) {
    if (c.isLetter() && !taken.contains(c.toUpper())) {
      toolkit::set_mnemonic(menu_->menuAction(), c);
      break;
    }
  }
  // The default asks with a dialog over the window; set_ask_name can replace it, for example in
  // tests.
  if (!hooks_.ask_name) hooks_.ask_name = [this] { return ask_name_dialog(window_); };
  // Rebuilding on every opening makes presets saved or deleted since then show up.
  QObject::connect(menu_, &QMenu::aboutToShow, this, [this] { rebuild(); });
  rebuild();
}

void PresetsMenu::rebuild() {
  menu_->clear();
  std::vector<std::string> own;
  for (const presets::PresetInfo& p : presets::list_presets()) {
    const QString label = QString::fromStdString(p.name) + (p.system ? " (shipped)" : "");
    // The name is copied into the lambda because the lambda runs after this loop, when the listed
    // entry is gone.
    const std::string name = p.name;
    QObject::connect(menu_->addAction(label), &QAction::triggered, this,
                     [this, name] { apply_preset(name); });
    // Only the user's own presets can be deleted; shipped ones are listed only to be applied.
    if (!p.system) own.push_back(p.name);
  }
  // The separator goes in only when at least one preset is listed above it.
  if (!menu_->isEmpty()) menu_->addSeparator();
  QObject::connect(menu_->addAction("Save settings as preset..."), &QAction::triggered, this,
                   [this] { save_as(); });
  QMenu* remove_menu = menu_->addMenu("Delete preset");
  // The delete submenu stays visible but disabled when the user has no preset of their own.
  remove_menu->setEnabled(!own.empty());
  for (const std::string& name : own) {
    QObject::connect(remove_menu->addAction(QString::fromStdString(name)), &QAction::triggered,
                     this, [this, name] { remove(name); });
  }
}

void PresetsMenu::apply_preset(const std::string& name) {
  try {
    const std::string path = presets::find_preset(name);
    // The found path is passed as the place the entries were read from. The apply hook runs only
    // when reading and applying both succeeded, so a preset that cannot be used changes nothing.
    const WindowPreset preset = window_preset(presets::read_preset(name), path, hooks_.settings());
    hooks_.apply(preset);
  } catch (const presets::PresetError& e) {
    tell(window_, QString("The preset cannot be used:\n%1").arg(QString::fromStdString(e.what())),
         MessageIcon::kError);
  }
}

void PresetsMenu::save_as() {
  const std::optional<QString> name = hooks_.ask_name();
  // A cancelled or empty name returns without saving and without rebuilding.
  if (!name || name->isEmpty()) return;
  const std::string n = name->toStdString();
  try {
    // A target of 0 x 0 from the hook saves the preset without a size.
    const auto [w, h] = hooks_.target();
    presets::save_preset(n, window_preset_entries(hooks_.settings(), w, h));
  } catch (const presets::PresetError& e) {
    tell(window_, QString::fromStdString(e.what()), MessageIcon::kError);
  }
  // The menu is rebuilt after a failed save as well as after a successful one.
  rebuild();
}

void PresetsMenu::remove(const std::string& name) {
  if (tell(window_, QString("Delete the preset \"%1\"?").arg(QString::fromStdString(name)),
           MessageIcon::kQuestion, MessageButtons::kYesNo) != MessageResult::kYes) {
    return;
  }
  // Runs only after the person answered Yes; the rebuild then shows any shipped preset of the same
  // name again.
  presets::remove_preset(name);
  rebuild();
}

}  // namespace velmora::explorer
