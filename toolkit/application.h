// SPDX-License-Identifier: GPL-3.0-or-later
// The application object and the form class the windows derive from.
//
// TApplication is the program's one QApplication: it carries the title, loads the icon from the
// resource registry through the picture layer, creates windows with the guarantees the windows
// rely on (CreateForm), knows the main window, owns every window it created, and reports any
// exception that leaves an event handler in the default error box.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QString>

#include "toolkit/seams.h"

namespace velmora::toolkit {

class TForm;

// The text of the default error box for an error whose message is MESSAGE: the message with a
// full stop appended if it does not end with one, a blank line, then the two instructions.
QString default_error_text(const QString& message);

// Where a window of SIZE designed at DESIGNED opens on a screen whose free area is AVAILABLE: the
// designed position, moved just enough to lie fully inside AVAILABLE; a window larger than the
// area is aligned with its left or top edge.
QPoint place_on_screen(QPoint designed, QSize size, const QRect& available);

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The caption of message boxes. Window titles are each window's caption alone.
  QString Title() const { return title_; }
  void SetTitle(const QString& title);

  // Loads the "MAINICON" entry of the resource registry, if there is one, as the icon of every
  // window. The icon goes through the picture layer's ICO decoder; a failure leaves no icon.
  void Initialize();
  const QIcon& Icon() const { return icon_; }

  // Creates a window of class F: its components are built, REFERENCE is set, then its OnCreate
  // runs. The first window whose creation started outside any other creation becomes the main
  // window when it is done; a window created from inside another's OnCreate never does. When
  // construction fails REFERENCE is reset, the window is freed and the error travels on.
  template <typename F>
  void CreateForm(F*& reference);

  TForm* MainForm() const { return main_form_; }

  // Shows the main window and runs the message loop until Terminate.
  int Run();
  // Ends the message loop.
  void Terminate();
  // Whether Terminate was called since the windows were last freed.
  bool Terminated() const { return terminated_; }
  // Frees every window this object created (the end of the program; tests start afresh with it).
  void DestroyForms();

  // The default error box: "MESSAGE.\n\nPress OK ...\nPress Cancel ...", caption Title(), error
  // icon, OK and Cancel. OK returns; Cancel ends the process at once.
  void ShowException(const QString& message);

  MessageBoxSeam& message_box() { return *message_box_; }
  FolderChooserSeam& folder_chooser() { return *folder_chooser_; }
  void set_message_box(std::unique_ptr<MessageBoxSeam> seam) { message_box_ = std::move(seam); }
  void set_folder_chooser(std::unique_ptr<FolderChooserSeam> seam) { folder_chooser_ = std::move(seam); }
  ProgressSeam& progress() { return *progress_; }
  void set_progress(std::unique_ptr<ProgressSeam> seam) { progress_ = std::move(seam); }

  // Every event goes through here: an exception that leaves a handler ends that handler and is
  // shown in the default error box; the program goes on after OK. The toolkit calls the windows'
  // handlers through guarded() so that no exception has to cross Qt's own frames; this is the
  // net for everything else.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void adopt(std::unique_ptr<TForm> form);
  void forget(TForm* form);
  void finish_creation(TForm* form, bool outermost);

  QString title_;
  QIcon icon_;
  std::unique_ptr<MessageBoxSeam> message_box_;
  std::unique_ptr<FolderChooserSeam> folder_chooser_;
  std::unique_ptr<ProgressSeam> progress_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_form_ = nullptr;
  TForm* creating_first_ = nullptr;
  bool creation_in_progress_ = false;
  bool terminated_ = false;
};

// The program's application object (as qApp is Qt's), set while a TApplication exists.
extern TApplication* Application;

// Runs an event handler: an exception that leaves it goes to the default error box.
void guarded(const std::function<void()>& handler);

using TNotifyEvent = std::function<void(QObject* sender)>;

// A window. Its client area (below the menu bar, above the status bar) is the central widget;
// controls are placed on it at fixed positions, and children whose alignment is "left" are laid
// side by side from its left edge over its whole height (the column splitters).
class TForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  QWidget* client() const { return client_; }

  // The designed position of the window's frame; applied (moved just enough to lie on the screen
  // if need be) when the window is first shown.
  void set_designed_position(QPoint position) { designed_position_ = position; }
  QPoint designed_position() const { return designed_position_; }

  // The window paints into an off-screen buffer and copies it in one step. Qt's widgets always
  // do; the flag records that the window asked for it.
  bool DoubleBuffered = false;

  TNotifyEvent OnCreate;
  TNotifyEvent OnPaint;   // the client area's own surface is painted
  TNotifyEvent OnResize;  // the window's size changed

  // Marks CHILD, a control of the client area, as aligned left.
  static void set_align_left(QWidget* child);
  // Lays the left-aligned children of the client area side by side from 0, in creation order,
  // each as tall as the client area.
  void realign();

  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TApplication;
  void run_on_create();

  QWidget* client_;
  QPoint designed_position_;
  bool placed_ = false;
};

template <typename F>
void TApplication::CreateForm(F*& reference) {
  const bool outermost = !creation_in_progress_;
  creation_in_progress_ = true;
  F* raw = nullptr;
  try {
    auto form = std::make_unique<F>();
    raw = form.get();
    reference = raw;
    if (outermost) creating_first_ = raw;
    adopt(std::move(form));
    raw->run_on_create();
  } catch (...) {
    reference = nullptr;
    if (raw && creating_first_ == raw) creating_first_ = nullptr;
    if (outermost) creation_in_progress_ = false;
    if (raw) forget(raw);
    throw;
  }
  finish_creation(raw, outermost);
}

}  // namespace velmora::toolkit
