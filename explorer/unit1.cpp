// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/unit1.h"

#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include <QMenu>
#include <QStringList>

#include <utility>

#include "picture/checked.h"
#include "picture/errors.h"
#include "explorer/list_filter.h"
#include "explorer/list_thumbnails.h"
#include "explorer/pane_layout.h"
#include "explorer/presets_menu.h"
#include "explorer/save_plan.h"
#include "explorer/output_preview.h"
#include "explorer/preview_loader.h"
#include "explorer/window_input.h"
#include "engine/heap_policy.h"
#include "engine/job.h"
#include "engine/run.h"
#include "engine/size_picture.h"
#include "dialog/unit2.h"
#include "toolkit/mnemonics.h"

using namespace velmora::toolkit;
using velmora::explorer::PreviewPicture;
using velmora::explorer::PreviewSizing;

TForm_main* Form_main = nullptr;

namespace {

// The designed client area below the menu bar, the status bar within it, and the window's place.
constexpr int kClientWidth = 869;
constexpr int kClientHeight = 536;
constexpr int kStatusBarHeight = 20;
constexpr int kColumnHeight = kClientHeight - kStatusBarHeight;  // 516
constexpr QPoint kDesignedPosition(1040, 2);

constexpr char kFailedToOpen[] = "Этот файл не открывается: ";

TMenuItem* add_menu(QMenuBar* bar, QWidget* owner, const QString& caption, const QString& hint) {
  auto* item = new TMenuItem(caption, owner);
  item->Hint = hint;
  item->setMenu(new QMenu(owner));
  bar->addAction(item);
  return item;
}

TMenuItem* add_item(TMenuItem* menu, QWidget* owner, const QString& caption,
                    const QString& hint = QString()) {
  auto* item = new TMenuItem(caption, owner);
  item->Hint = hint;
  menu->menu()->addAction(item);
  return item;
}

}  // namespace

TForm_main::TForm_main() {
  velmora::engine::keep_rasters_for_reuse();
  setWindowTitle("Explorer for resize picture");
  set_designed_position(kDesignedPosition);
  OnCreate = [this](QObject* s) { FormCreate(s); };
  OnPaint = [this](QObject* s) { FormPaint(s); };
  OnResize = [this](QObject* s) { FormResize(s); };

  // Controls in creation order; later ones lie above earlier ones.
  StatusBar_main = new TStatusBar(this);
  StatusBar_main->setFixedHeight(kStatusBarHeight);
  StatusBar_main->setSizeGripEnabled(true);
  StatusBar_main->add_panel(500);
  target_panel_ = velmora::explorer::add_target_panel(StatusBar_main, 500);
  setStatusBar(StatusBar_main);

  Splitter1 = new TSplitter(client());
  Splitter1->setGeometry(0, 0, 306, kColumnHeight);
  Splitter1->OnCanResize = [this](QObject* s, int32_t& n, bool& a) { Splitter1CanResize(s, n, a); };
  Splitter2 = new TSplitter(client());
  Splitter2->setGeometry(306, 0, 261, kColumnHeight);
  Splitter2->OnCanResize = [this](QObject* s, int32_t& n, bool& a) { Splitter2CanResize(s, n, a); };
  Splitter3 = new TSplitter(client());
  Splitter3->setGeometry(567, 0, 272, kColumnHeight);
  Splitter3->OnCanResize = [this](QObject* s, int32_t& n, bool& a) { Splitter3CanResize(s, n, a); };

  ShellTreeView1 = new TShellTreeView(client());
  ShellTreeView1->setGeometry(0, 8, 288, 480);
  ShellTreeView1->setToolTip("Select directory");

  ShellListView1 = new TShellListView(client());
  ShellListView1->setGeometry(312, 8, 240, 480);
  ShellListView1->setToolTip("Select files for resize");
  ShellListView1->OnSelectItem = [this](QObject* s, QTreeWidgetItem* i, bool sel) {
    ShellListView1SelectItem(s, i, sel);
  };
  ShellTreeView1->ShellListView = ShellListView1;
  ShellListView1->ShellTreeView = ShellTreeView1;
  folder_watch_ = new FolderWatch(this, ShellTreeView1, ShellListView1);

  ScrollBox1 = new TScrollBox(client());
  ScrollBox1->setGeometry(576, 8, 254, 480);
  ScrollBox1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  ScrollBox1->setLineWidth(2);

  Image_view = new TImageView();
  Image_view->setGeometry(0, 0, 50, 50);
  ScrollBox1->setWidget(Image_view);

  // Keyboard and screen reader: the focus chain runs from the tree to the list to the preview
  // (a tab stop only with its setting), and each pane says what it is and what it is for.
  setTabOrder(ShellTreeView1, ShellListView1);
  setTabOrder(ShellListView1, ScrollBox1);
  ShellTreeView1->setAccessibleName("Folders");
  ShellTreeView1->setAccessibleDescription("Select directory");
  ShellListView1->setAccessibleName("Files");
  ShellListView1->setAccessibleDescription("Select files for resize");
  ScrollBox1->setAccessibleName("Preview");
  ScrollBox1->setAccessibleDescription("The selected picture at the size it will be saved");
  Image_view->setAccessibleName("Picture");
  Image_view->setAccessibleDescription("No picture selected");  // then its hint, the size
  StatusBar_main->setAccessibleName("Status");
  StatusBar_main->setAccessibleDescription("Messages about the file being opened");

  // The menus; their hints are stored with the items and shown nowhere.
  MainMenu = menuBar();
  MenuItem_file = add_menu(MainMenu, this, "File", QString());
  MenuItem_save = add_item(MenuItem_file, this, "Resize and save files", "Resize and save selected files");
  MenuItem_size = add_menu(MainMenu, this, "Size", "Set size of picture");
  MenuItem_resize_to_user_size = add_item(MenuItem_size, this, "Resize to user size");
  MenuItem_resize_to_original_size = add_item(MenuItem_size, this, "Resize to original size");
  MenuItem_resize_to_640x480 = add_item(MenuItem_size, this, "Resize to 640x480");
  MenuItem_resize_to_800x600 = add_item(MenuItem_size, this, "Resize to 800x600");
  MenuItem_resize_to_1024x768 = add_item(MenuItem_size, this, "Resize to 1024x768");
  MenuItem_explorer = add_menu(MainMenu, this, "Explorer", "on/off hidden folders and files");
  MenuItem_hidden_folders = add_item(MenuItem_explorer, this, "Hidden folders yes");
  MenuItem_hidden_files = add_item(MenuItem_explorer, this, "Hidden files yes");
  // The Options come after the three menus above, which stay as they are.
  settings_ = velmora::explorer::load_settings();
  velmora::explorer::apply_list_filter(*ShellListView1, settings_);
  apply_preview_settings();
  preview_loader_ = std::make_unique<velmora::explorer::PreviewLoader>(
      [this](PreviewPicture& ready) { preview_ready(ready); });
  output_preview_ = std::make_unique<velmora::explorer::OutputPreview>(
      [this](velmora::explorer::EncodedPreview& encoded) { output_preview_ready(encoded); });
  Image_view->installEventFilter(this);
  thumbnails_ = new velmora::explorer::ListThumbnails(ShellListView1);
  thumbnails_->apply(settings_);
  options_menu_ = new velmora::explorer::OptionsMenu(
      this, MainMenu, settings_, [this, before = settings_]() mutable {
        settings_changed(before);
        before = settings_;
      });

  // Mnemonics beside the captions, which stay as they are.
  const std::pair<TMenuItem*, char> mnemonics[] = {
      {MenuItem_file, 'F'},           {MenuItem_save, 'R'},
      {MenuItem_size, 'S'},           {MenuItem_resize_to_user_size, 'U'},
      {MenuItem_resize_to_original_size, 'O'}, {MenuItem_resize_to_640x480, '6'},
      {MenuItem_resize_to_800x600, '8'},       {MenuItem_resize_to_1024x768, '1'},
      {MenuItem_explorer, 'E'},       {MenuItem_hidden_folders, 'F'},
      {MenuItem_hidden_files, 'L'},
  };
  for (const auto& [item, key] : mnemonics) set_mnemonic(item, QChar(key));
  set_mnemonic(options_menu_->menu_action(), QChar('O'));
  presets_menu_ = new velmora::explorer::PresetsMenu(
      this, options_menu_->menu_action()->menu(),
      {.settings = [this] { return settings_; },
       .target = [this] { return std::make_pair(target_width, target_height); },
       .apply =
           [this](const velmora::explorer::WindowPreset& p) {
             options_menu_->apply(p.settings);
             if (p.percent > 0) resize_by_percent(p.percent);
             else if (p.has_target) set_size(p.width, p.height);
           },
       .ask_name = nullptr});
  options_menu_->set_name_example([this](const velmora::engine::Settings& s) {
    return velmora::explorer::example_name(
        picture_file, *in_image, velmora::explorer::window_size_rule(s, target_width, target_height),
        s);
  });
  MenuItem_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  install_mnemonics(MainMenu, this);

  MenuItem_save->OnClick = [this](QObject* s) { MenuItem_saveClick(s); };
  MenuItem_resize_to_user_size->OnClick = [this](QObject* s) { MenuItem_resize_to_user_sizeClick(s); };
  MenuItem_resize_to_original_size->OnClick = [this](QObject* s) {
    MenuItem_resize_to_original_sizeClick(s);
  };
  MenuItem_resize_to_640x480->OnClick = [this](QObject* s) { MenuItem_resize_to_640x480Click(s); };
  MenuItem_resize_to_800x600->OnClick = [this](QObject* s) { MenuItem_resize_to_800x600Click(s); };
  MenuItem_resize_to_1024x768->OnClick = [this](QObject* s) { MenuItem_resize_to_1024x768Click(s); };
  MenuItem_hidden_folders->OnClick = [this](QObject* s) { MenuItem_hidden_foldersClick(s); };
  MenuItem_hidden_files->OnClick = [this](QObject* s) { MenuItem_hidden_filesClick(s); };

  input_ = new velmora::explorer::WindowInput(this);

  SelectDirectoryDialog1 = new TSelectDirectoryDialog(this);
  SelectDirectoryDialog1->Title = "Select folder for save pictures";

  // The designed size: the client area below the menu bar is 869 x 536 whatever height the menu
  // bar has here, so the columns are 516 high.
  resize(kClientWidth, MainMenu->sizeHint().height() + kClientHeight);
}

TForm_main::~TForm_main() = default;

void TForm_main::FormCreate(QObject*) {
  in_image = std::make_unique<velmora::TImage>();
  out_image = std::make_unique<velmora::TImage>();
  DoubleBuffered = true;
  ScrollBox1->DoubleBuffered = true;
  target_width = 0;
  target_height = 0;
  picture_file.clear();
  Application->CreateForm(resize_dialog);
  // Reached through the application-wide reference, which already designates this window; the
  // buttons are bound to that window as it is now, not to whatever the reference holds later.
  TForm_main* const form = Form_main;
  form->resize_dialog->Button_resize->OnClick = [form](QObject* s) { form->Button_resizeClick(s); };
  form->resize_dialog->Button_resize_proporc->OnClick = [form](QObject* s) {
    form->Button_resize_proporcClick(s);
  };
  resize_dialog->hide();
  input_->bind_dialog(resize_dialog);
  show_target();
}

void TForm_main::FormPaint(QObject*) { arrange_panes(); }

void TForm_main::FormResize(QObject*) { arrange_panes(); }

// The drag handlers lay out from the widths as they are; the new width is applied afterwards,
// and the next paint, resize or drag step follows it.
void TForm_main::Splitter1CanResize(QObject*, int32_t&, bool&) { arrange_panes(); }
void TForm_main::Splitter2CanResize(QObject*, int32_t&, bool&) { arrange_panes(); }
void TForm_main::Splitter3CanResize(QObject*, int32_t&, bool&) { arrange_panes(); }

void TForm_main::arrange_panes() {
  Image_view->holder().hide();
  PaneLayout l = arrange_pane_layout(width(), Splitter1->height(), Splitter1->width(),
                                     Splitter2->width());
  Splitter1->set_width(l.column_width[0]);
  Splitter2->set_width(l.column_width[1]);
  Splitter3->set_width(l.column_width[2]);
  auto place = [](QWidget* pane, const PaneBox& box) {
    pane->setGeometry(box.left, pane->y(), box.width, box.height);
  };
  place(ShellTreeView1, l.tree);
  place(ShellListView1, l.list);
  place(ScrollBox1, l.preview);
  Image_view->holder().show();
}

void TForm_main::MenuItem_hidden_filesClick(QObject*) {
  ObjectTypes& types = ShellListView1->object_types;
  if (types.hidden) {
    types = ObjectTypes{.non_folders = true};
    MenuItem_hidden_files->SetCaption("Hidden files yes");
  } else {
    types = ObjectTypes{.non_folders = true, .hidden = true};
    MenuItem_hidden_files->SetCaption("Hidden files no");
  }
  const std::string root = ShellListView1->Root();
  ShellListView1->set_root(std::string());
  ShellListView1->set_root(root);
}

void TForm_main::MenuItem_hidden_foldersClick(QObject*) {
  ObjectTypes& types = ShellTreeView1->object_types;
  if (types.hidden) {
    types = ObjectTypes{.folders = true};
    MenuItem_hidden_folders->SetCaption("Hidden folders yes");
  } else {
    types = ObjectTypes{.folders = true, .hidden = true};
    MenuItem_hidden_folders->SetCaption("Hidden folders no");
  }
  // Only the selected folder is listed again; with none selected the setting alone changes.
  if (QTreeWidgetItem* node = ShellTreeView1->Selected()) {
    ShellTreeView1->collapse_node(node);
    ShellTreeView1->expand_node(node);
  }
}

// ---- preview and target size ----

void TForm_main::load_picture(velmora::TImage& holder, const std::string& path) {
  // A large picture takes a while to decode: the pointer says so meanwhile.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  load_picture_reporting(holder, path);
  QApplication::restoreOverrideCursor();
}

bool TForm_main::load_picture_reporting(velmora::TImage& holder, const std::string& path) {
  try {
    velmora::explorer::load_for_preview(holder.picture(), path, settings_, nullptr, nullptr);
    return true;
  } catch (const std::exception& e) {
    report_load_failure(holder, path, e.what());
    return false;
  } catch (...) {
    // Whatever went wrong, out of memory included, the file is named and the error goes no
    // further; the holder keeps the picture it had.
    report_load_failure(holder, path);
    return false;
  }
}

void TForm_main::report_load_failure(velmora::TImage& holder, const std::string& path,
                                     const std::string& reason) {
  holder.hide();
  StatusBar_main->set_panel_text(0, QString::fromUtf8(kFailedToOpen) + display_text(path));
  // The message stays as it is; why the file failed is told beside it, and a picture past the
  // limit says where the limit is set.
  QString why = QString::fromStdString(reason);
  if (why.contains("too large"))
    why += QString("; the largest picture read is %1 megapixels (Options, Settings..., Limits)")
               .arg(settings_.max_pixels / 1000000);
  StatusBar_main->set_panel_hint(0, why);
}

bool TForm_main::resize_picture(velmora::TImage& source, velmora::TImage& target, int32_t width,
                                int32_t height) {
  // With the default mode and filter this is the plain stretch to exactly WIDTH x HEIGHT.
  return velmora::engine::size_picture_into(source, target, size_rule(width, height), settings_,
                                            velmora::engine::Size{},
                                            velmora::explorer::preview_keeps_alpha(settings_));
}

velmora::engine::SizeRule TForm_main::size_rule(int32_t width, int32_t height) const {
  return velmora::explorer::window_size_rule(settings_, width, height);
}

void TForm_main::settings_changed(const velmora::engine::Settings& before) {
  const bool loading_changed = velmora::explorer::loading_differs(before, settings_);
  // The selected file loaded again, on the preview's worker, and drawn at the target as it is
  // (or at the size a pending selection is to get).
  if (loading_changed && !picture_file.empty()) {
    // A file that failed to load (over a limit since raised) is sized as its selection would
    // have sized it.
    preview_loader_->request(picture_file, settings_,
                             preview_loader_->pending() ? preview_loader_->wanted()
                             : selected_file_failed_   ? selection_sizing()
                                 : PreviewSizing::exact(target_width, target_height));
    setCursor(Qt::BusyCursor);
  }
  apply_preview_settings();
  if (before.only_readable_files != settings_.only_readable_files) {
    velmora::explorer::apply_list_filter(*ShellListView1, settings_);
    ShellListView1->refresh();
  }
  thumbnails_->apply(settings_);
  // A picture still being decoded is drawn with the new settings once it arrives.
  if (!preview_loader_->pending()) set_size(target_width, target_height);
}

void TForm_main::ShellListView1SelectItem(QObject*, QTreeWidgetItem* item, bool selected) {
  if (!selected) {
    show_target();  // one file fewer to write
    return;
  }
  picture_file = ShellListView1->Root() + "/" + TShellListView::caption_of(item);
  // Decoded on the preview's worker, so that the window goes on answering; preview_ready does
  // the rest once it is done, unless another file has been selected meanwhile.
  preview_loader_->request(picture_file, settings_, selection_sizing());
  // The window stays usable meanwhile; the pointer says that a picture is on its way.
  setCursor(Qt::BusyCursor);
}

PreviewSizing TForm_main::selection_sizing() {
  return target_choice_.keeps_on_selection(settings_.keep_chosen_size)
             ? PreviewSizing::exact(target_width, target_height)
             : PreviewSizing::by_percent(resize_dialog->SpinEdit_resize_proporc->Value());
}

void TForm_main::preview_ready(PreviewPicture& ready) {
  unsetCursor();
  if (ready.path == picture_file) selected_file_failed_ = !ready.loaded;
  const PreviewSizing wanted = preview_loader_->wanted();
  if (ready.loaded) {
    in_image->picture().set_graphic(std::move(ready.picture));
    known_sizes_[ready.path] = velmora::engine::Size{in_image->picture().width(), in_image->picture().height()};
  } else {
    report_load_failure(*in_image, ready.path, ready.reason);
  }
  if (ready.loaded && ready.sized && ready.sizing == wanted) {
    if (wanted.kind == PreviewSizing::Kind::kPercent) target_choice_.chose_percent(wanted.percent);
    size_and_draw(ready.width, ready.height, [&] {
      velmora::TImage& view = Image_view->holder();
      if (ready.stretched) {
        view.picture().bitmap().raster() = std::move(ready.preview);
        view.picture().changed();
      }
      in_image->show();
      view.show();
    });
    return;
  }
  // Sized here from the picture in_image holds now: the previous one after a failed load, or
  // at a size chosen while the file was decoding, or to fail here as it always did.
  if (wanted.kind == PreviewSizing::Kind::kPercent) {
    resize_by_percent(wanted.percent);
  } else {
    set_size(wanted.width, wanted.height);
  }
}

bool TForm_main::preview_pending() const { return preview_loader_->pending(); }

void TForm_main::settle_preview() { preview_loader_->settle(); }

void TForm_main::resize_by_percent(int32_t percent) {
  // The file selected last is still being decoded: the percentage applies to it once it is.
  if (preview_loader_->defer(PreviewSizing::by_percent(percent))) return;
  const int32_t width = velmora::checked_mul(in_image->picture().width(), percent) / 100;
  const int32_t height = velmora::checked_mul(in_image->picture().height(), percent) / 100;
  target_choice_.chose_percent(percent);
  set_size(width, height);
}

void TForm_main::set_size(int32_t width, int32_t height) {
  // The file selected last is still being decoded: it is drawn at this size once it is.
  if (preview_loader_->defer(PreviewSizing::exact(width, height))) {
    target_width = width;
    target_height = height;
    show_target();
    return;
  }
  size_and_draw(width, height,
                [&] { resize_picture(*in_image, Image_view->holder(), width, height); });
}

void TForm_main::size_and_draw(int32_t width, int32_t height, const std::function<void()>& draw) {
  target_width = width;
  target_height = height;
  draw();
  request_output_preview();
  show_size();
  show_target();
}

void TForm_main::request_output_preview() {
  output_shown_.reset();
  preview_source_ = velmora::Raster();
  preview_written_ = velmora::Raster();
  const velmora::TPicture& shown = Image_view->holder().picture();
  if (!settings_.preview_as_output || shown.width() <= 0 || shown.height() <= 0 ||
      !shown.graphic()) {
    output_preview_->cancel();
    return;
  }
  // The preview as sized is kept for the comparison; its encoded form replaces it once made.
  try {
    preview_source_ = shown.graphic()->raster().clone();
    const velmora::TGraphic* source = in_image->picture().graphic();
    output_preview_->request(preview_source_.clone(),
                             source ? source->raster().metadata : velmora::PictureMetadata{},
                             settings_);
  } catch (...) {
    // No memory for the copies: the preview stays as drawn.
    preview_source_ = velmora::Raster();
    output_preview_->cancel();
  }
}

void TForm_main::output_preview_ready(velmora::explorer::EncodedPreview& encoded) {
  if (!encoded.ok) {
    output_shown_ = QString("not written: ") + QString::fromStdString(encoded.error);
    show_target();
    return;
  }
  output_shown_ = QString::fromStdString(velmora::toolkit::size_text(encoded.bytes));
  preview_written_ = std::move(encoded.picture);
  if (!showing_source_) show_preview_raster(preview_written_);
  show_target();
}

void TForm_main::show_preview_raster(const velmora::Raster& raster) {
  if (raster.width <= 0) return;
  velmora::TPicture& view = Image_view->holder().picture();
  try {
    view.bitmap().raster() = raster.clone();
  } catch (...) {
    return;  // no memory for it: the preview stays as it is
  }
  view.changed();
}

void TForm_main::settle_output_preview() { output_preview_->settle(); }

bool TForm_main::eventFilter(QObject* watched, QEvent* event) {
  // While the mouse is held on the preview shown as written, the picture before encoding shows.
  if (watched == Image_view && settings_.preview_as_output) {
    if (event->type() == QEvent::MouseButtonPress && !showing_source_ && preview_written_.width > 0) {
      showing_source_ = true;
      show_preview_raster(preview_source_);
    } else if (event->type() == QEvent::MouseButtonRelease && showing_source_) {
      showing_source_ = false;
      show_preview_raster(preview_written_);
    }
  }
  return TForm::eventFilter(watched, event);
}

void TForm_main::apply_preview_settings() {
  // Transparency kept for the output is drawn on a checkerboard instead of the keyed colour.
  Image_view->Transparent =
      !settings_.show_keyed_colour && !velmora::explorer::preview_keeps_alpha(settings_);
  Image_view->set_fit_to_box(settings_.fit_preview);
  // The preview is no tab stop in the window's design; asked for, it takes the focus after the
  // list, so that the keyboard scrolls a picture larger than its box.
  ScrollBox1->setFocusPolicy(settings_.preview_tab_stop ? Qt::StrongFocus : Qt::NoFocus);
}

void TForm_main::show_target() {
  // What "Resize and save files" would write now: the rule for every selected file, the size the
  // picture shown gets, and how many of the selected pictures whose size is known the stretch
  // gives other proportions.
  velmora::explorer::SelectionOutput output;
  output.rule = size_rule(target_width, target_height);
  const std::string root = ShellListView1->Root();
  for (const QTreeWidgetItem* item : ShellListView1->selectedItems()) {
    ++output.selected;
    const auto known = known_sizes_.find(root + "/" + TShellListView::caption_of(item));
    if (known != known_sizes_.end() && output.rule.mode == velmora::engine::SizeMode::kExact &&
        velmora::explorer::distorts(known->second.width, known->second.height, target_width,
                                    target_height))
      ++output.distorted;
  }
  const velmora::TPicture& shown = Image_view->holder().picture();
  if (in_image->picture().width() > 0 && shown.width() > 0)
    output.shown = velmora::engine::Size{shown.width(), shown.height()};
  output.shown_file = output_shown_;
  target_panel_->setText(velmora::explorer::target_text(output));
}

void TForm_main::show_size() {
  // The hint tells the preview's size, which is the size the selected file is written at: the
  // target itself for the stretch, what its rule makes of the target in another mode. A preview
  // fitted in its box is drawn smaller; the hint tells its picture's size still.
  const QSize size = Image_view->fit_to_box() ? QSize(Image_view->holder().picture().width(),
                                                      Image_view->holder().picture().height())
                                              : Image_view->size();
  Image_view->SetHint(QString("Size of picture width=%1 height=%2")
                          .arg(size.width())
                          .arg(size.height()));
}

void TForm_main::MenuItem_resize_to_1024x768Click(QObject*) {
  target_choice_.chose_size();
  set_size(1024, 768);
}
void TForm_main::MenuItem_resize_to_640x480Click(QObject*) {
  target_choice_.chose_size();
  set_size(640, 480);
}
void TForm_main::MenuItem_resize_to_800x600Click(QObject*) {
  target_choice_.chose_size();
  set_size(800, 600);
}
void TForm_main::MenuItem_resize_to_original_sizeClick(QObject*) { resize_by_percent(100); }

void TForm_main::MenuItem_resize_to_user_sizeClick(QObject*) {
  resize_dialog->show();
  resize_dialog->raise();
  resize_dialog->activateWindow();
}

void TForm_main::Button_resizeClick(QObject*) {
  target_choice_.chose_size();
  set_size(resize_dialog->SpinEdit_width->Value(), resize_dialog->SpinEdit_height->Value());
}

void TForm_main::Button_resize_proporcClick(QObject*) {
  resize_by_percent(resize_dialog->SpinEdit_resize_proporc->Value());
}

// ---- batch resize and save ----

namespace {

namespace engine = velmora::engine;

QString files_text(size_t n) { return n == 1 ? QString("1 file") : QString("%1 files").arg(n); }

// The first five of NAMES, then how many more: "a.png, b.png, c.png, d.png, e.png and 3 more".
QString first_names(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 5;
  QStringList shown;
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) shown << display_text(names[i]);
  QString text = shown.join(", ");
  if (names.size() > kNamed) text += QString(" and %1 more").arg(names.size() - kNamed);
  return text;
}

}  // namespace

void TForm_main::MenuItem_saveClick(QObject*) {
  SelectDirectoryDialog1->InitialDir = ShellListView1->Root();
  if (!SelectDirectoryDialog1->Execute()) return;
  const std::string folder = SelectDirectoryDialog1->FileName;
  // The file selected last gives in_image and the target; an error there shows its box and the
  // command goes on, as after a selection that had finished.
  guarded([this] { settle_preview(); });

  // The selected items in list order, taken now: the run cannot be disturbed by a selection that
  // changes under it.
  std::vector<std::string> names;
  for (int i = 0; i < ShellListView1->item_count(); ++i)
    if (ShellListView1->item(i)->isSelected())
      names.push_back(TShellListView::caption_of(ShellListView1->item(i)));
  const std::string root = ShellListView1->Root();
  // Each output's name by the name template ("{name}": the file's own) and the clash policy.
  velmora::explorer::SavePlan plan =
      velmora::explorer::plan_save(root, names, folder, size_rule(target_width, target_height),
                                   settings_);
  if (!plan.refusal.isEmpty()) {
    Application->message_box().show(this, Application->Title(),
                                    "Nothing was written: " + plan.refusal + ".",
                                    MessageIcon::kError, MessageButtons::kOk);
    return;
  }
  std::vector<engine::FileJob> jobs = std::move(plan.jobs);
  names = std::move(plan.names);

  // Saving into the folder of the originals would replace them: asked once, before anything is
  // written; No ends the command quietly. Whatever the clash policy, an original is never
  // replaced unasked.
  const size_t originals = plan.originals;
  if (originals > 0) {
    const QString question = originals == 1
                                 ? QString("Replace 1 original picture with a resized copy?")
                                 : QString("Replace %1 original pictures with resized copies?").arg(originals);
    if (Application->message_box().show(this, Application->Title(), question,
                                        MessageIcon::kQuestion, MessageButtons::kYesNo) !=
        MessageResult::kYes)
      return;
  }

  engine::JobSettings settings;
  settings.size = size_rule(target_width, target_height);
  settings.user = settings_;
  ProgressSeam& progress = Application->progress();
  engine::RunOptions options;
  options.workers = batch_workers;
  options.stop_after_failed_write = true;  // an error ends the command at that file
  options.paced = true;                    // each file waits for its step of the progress
  options.keep_last_loaded = true;         // in_image holds it afterwards
  options.on_change = [&progress] { progress.wake(); };

  progress.begin(this, int(names.size()));
  // Ended before the closing message, and on the way out when a save fails.
  struct EndProgress {
    ProgressSeam& p;
    ~EndProgress() { p.end(); }
  } end_progress{progress};
  // The workers load, stretch and encode ahead; this thread steps the progress through the files
  // in list order and lets each be written only after its step, so a Cancel between two files
  // leaves every later one unwritten. While it waits, the window repaints and Cancel answers.
  engine::Run run(std::move(jobs), settings, options);

  std::vector<std::string> not_loaded = std::move(plan.not_named), not_stretched, too_large;
  size_t written = 0;
  size_t distorted = 0;  // written stretched out of their proportions
  size_t applied = 0;
  std::exception_ptr error;
  std::string failed_name;
  // What the window shows of one file's outcome, as its load and stretch would have shown it.
  auto apply = [&](size_t i) {
    const engine::FileOutcome& o = run.outcome(i);
    if (!o.loaded) {
      in_image->hide();
      StatusBar_main->set_panel_text(0, QString::fromUtf8(kFailedToOpen) + display_text(root + "/" + names[i]));
    } else if (o.kind != engine::Outcome::kNotLoaded) {
      in_image->show();
      out_image->show();
    }
    switch (o.kind) {
      case engine::Outcome::kWritten:
        ++written;
        if (settings.size.mode == engine::SizeMode::kExact &&
            velmora::explorer::distorts(o.source.width, o.source.height, o.size.width, o.size.height))
          ++distorted;
        if (!o.fits) too_large.push_back(names[i]);
        break;
      case engine::Outcome::kNotLoaded: not_loaded.push_back(names[i]); break;
      case engine::Outcome::kNotStretched: not_stretched.push_back(names[i]); break;
      case engine::Outcome::kNotWritten:
        error = o.error;
        failed_name = names[i];
        break;
      case engine::Outcome::kInterrupted:
      case engine::Outcome::kDescribed: break;
    }
  };
  bool cancelled = false;
  for (size_t k = 0; k < names.size() && !error; ++k) {
    if (!progress.step(int(k), display_text(names[k]))) {
      cancelled = true;
      break;
    }
    run.allow(k + 1);
    if (!progress.wait([&] { return run.finalized() > k; })) {
      cancelled = true;
      break;
    }
    apply(applied++);
  }
  run.cancel();
  progress.wait([&] { return run.done(); }, false);
  // A file whose write had begun when Cancel came is finished and counts as written.
  while (applied < run.finalized() && !error) apply(applied++);

  if (std::unique_ptr<velmora::TGraphic> p = run.take_last_loaded()) in_image->picture().set_graphic(std::move(p));
  if (std::unique_ptr<velmora::TGraphic> p = run.take_last_written()) out_image->picture().set_graphic(std::move(p));
  progress.end();
  // The safe writer left the file of that name as it was; the error reaches the error box. What
  // the run did before it stays told in the status bar once the box is closed.
  if (error) {
    StatusBar_main->set_panel_text(
        0, QString("%1 written into %2; the run stopped at %3")
               .arg(files_text(written), display_text(folder), display_text(failed_name)));
    StatusBar_main->set_panel_hint(0, QString());
    std::rethrow_exception(error);
  }

  const velmora::TJpegImage& result = out_image->picture().jpeg();
  QString text = QString("Pictures are resized to width=%1 height=%2 and saved in %3 directory")
                     .arg(result.width())
                     .arg(result.height())
                     .arg(display_text(folder));
  auto were = [](size_t n) { return n == 1 ? "was" : "were"; };
  if (!not_loaded.empty())
    text += QString("\n%1 could not be loaded and %2 not written: %3.")
                .arg(files_text(not_loaded.size()), were(not_loaded.size()), first_names(not_loaded));
  if (!not_stretched.empty())
    text += QString("\n%1 could not be resized to that size and %2 not written: %3.")
                .arg(files_text(not_stretched.size()), were(not_stretched.size()), first_names(not_stretched));
  if (!plan.skipped.empty())
    text += QString("\n%1 %2 skipped, the name being taken: %3.")
                .arg(files_text(plan.skipped.size()), were(plan.skipped.size()),
                     first_names(plan.skipped));
  if (!too_large.empty())
    text += QString("\n%1 could not be made as small as asked and %2 written at the lowest "
                    "quality: %3.")
                .arg(files_text(too_large.size()), were(too_large.size()), first_names(too_large));
  // The stretch to one size changes the proportions of pictures of others: said, not hidden.
  if (settings_.tell_distorted && distorted > 0)
    text += QString("\n%1 of the %2 written %3 stretched out of %4 proportions.")
                .arg(distorted)
                .arg(files_text(written), distorted == 1 ? "was" : "were",
                     distorted == 1 ? "its" : "their");
  if (cancelled)
    text += QString("\nThe run was cancelled after %1 of %2; %3 written.")
                .arg(applied)
                .arg(files_text(names.size()), files_text(written));
  Application->message_box().show(this, Application->Title(), text, MessageIcon::kInformation,
                                  MessageButtons::kOk);
}
