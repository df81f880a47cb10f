// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/application.h"


#include <cstdlib>

#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QScreen>

#include "picture/decoders.h"
#include "toolkit/qt_image.h"
#include "toolkit/resources.h"

namespace velmora::toolkit {

TApplication* Application = nullptr;

namespace {

// The client area of a form: lays its left-aligned children out when its size changes, and
// reports the painting of its own surface (the parts its children leave uncovered).
class ClientArea final : public QWidget {
 public:
  explicit ClientArea(TForm* form) : QWidget(form), form_(form) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (form_->OnPaint) guarded([this] { form_->OnPaint(form_); });
  }
  void resizeEvent(QResizeEvent*) override { form_->realign(); }

 private:
  TForm* form_;
};

constexpr char kAlignLeftProperty[] = "velmora_align_left";

}  // namespace

QString default_error_text(const QString& message) {
  QString m = message;
  if (!m.endsWith('.')) m += '.';
  return QString("%1%2Press OK to ignore and risk data corruption.%3Press Cancel to kill the program.")
      .arg(m, "\n\n", "\n");
}

QPoint place_on_screen(QPoint designed, QSize size, const QRect& available) {
  int x = designed.x();
  int y = designed.y();
  if (x + size.width() > available.right() + 1) x = available.right() + 1 - size.width();
  if (y + size.height() > available.bottom() + 1) y = available.bottom() + 1 - size.height();
  if (x < available.left()) x = available.left();
  if (y < available.top()) y = available.top();
  return QPoint(x, y);
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      message_box_(std::make_unique<QtMessageBox>()),
      folder_chooser_(std::make_unique<QtFolderChooser>()),
      progress_(std::make_unique<QtProgress>()) {
  Application = this;
  // Only closing the main window ends the program; closing another window hides it.
  setQuitOnLastWindowClosed(false);
  setApplicationName("velmora");
  setDesktopFileName("velmora");
}

TApplication::~TApplication() {
  DestroyForms();
  Application = nullptr;
}

void TApplication::SetTitle(const QString& title) {
  // Only the message boxes show it. It is not Qt's display name: Qt would append that to every
  // window title ("Explorer for resize picture — Velmora"), and the dialog's narrow title bar
  // would then cut its own caption short. The task bar takes the program's name from the desktop
  // entry, which it finds through the window class (the application name, "velmora").
  title_ = title;
}

void TApplication::Initialize() {
  const Resource* icon = find_resource("MAINICON");
  if (!icon || icon->type != "ICO") return;
  try {
    IconSet images = decode_ico(ByteView(icon->bytes.data(), icon->bytes.size()), LoadOptions{});
    QIcon result;
    for (const IconEntry& entry : images) {
      QImage image = to_qimage(entry.raster);
      if (!image.isNull()) result.addPixmap(QPixmap::fromImage(image));
    }
    icon_ = result;
  } catch (const std::exception&) {
    // An icon that cannot be decoded leaves the windows without one.
    icon_ = QIcon();
  }
  setWindowIcon(icon_);
}

void TApplication::adopt(std::unique_ptr<TForm> form) { forms_.push_back(std::move(form)); }

void TApplication::forget(TForm* form) {
  for (auto it = forms_.begin(); it != forms_.end(); ++it) {
    if (it->get() == form) {
      forms_.erase(it);
      return;
    }
  }
}

void TApplication::finish_creation(TForm* form, bool outermost) {
  if (!main_form_ && creating_first_ == form) main_form_ = form;
  if (creating_first_ == form) creating_first_ = nullptr;
  if (outermost) creation_in_progress_ = false;
}

int TApplication::Run() {
  if (main_form_) main_form_->show();
  return exec();
}

void TApplication::Terminate() {
  terminated_ = true;
  quit();
}

void TApplication::DestroyForms() {
  main_form_ = nullptr;
  creating_first_ = nullptr;
  creation_in_progress_ = false;
  // Later windows first: a window may refer to those created before it, never to later ones.
  while (!forms_.empty()) forms_.pop_back();
  terminated_ = false;
}

void TApplication::ShowException(const QString& message) {
  MessageResult r = message_box_->show(activeWindow(), title_, default_error_text(message),
                                       MessageIcon::kError, MessageButtons::kOkCancel);
  if (r == MessageResult::kCancel) std::_Exit(EXIT_FAILURE);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException("Unknown error");
  }
  return false;
}

void guarded(const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    if (!Application) throw;
    Application->ShowException(QString::fromUtf8(e.what()));
  }
}

TForm::TForm(QWidget* parent) : QMainWindow(parent), client_(new ClientArea(this)) {
  setCentralWidget(client_);
  setAttribute(Qt::WA_QuitOnClose, false);
  // Hints show while another window is active too: the preview's hint gives the new size while
  // the user-size dialog, where that size is typed, is the active window. Qt asks this of the
  // window that holds the control under the pointer.
  setAttribute(Qt::WA_AlwaysShowToolTips);
}

TForm::~TForm() = default;

void TForm::set_align_left(QWidget* child) { child->setProperty(kAlignLeftProperty, true); }

void TForm::realign() {
  int x = 0;
  const int height = client_->height();
  for (QObject* o : client_->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isHidden() || !w->property(kAlignLeftProperty).toBool()) continue;
    w->setGeometry(x, 0, w->width(), height);
    x += w->width();
  }
}

void TForm::run_on_create() {
  if (OnCreate) OnCreate(this);
}

void TForm::setVisible(bool visible) {
  if (visible && !placed_) {
    placed_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    QPoint at = designed_position_;
    if (screen) at = place_on_screen(designed_position_, size(), screen->availableGeometry());
    move(at);
  }
  QMainWindow::setVisible(visible);
}

void TForm::closeEvent(QCloseEvent* event) {
  event->accept();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  realign();
  if (OnResize) guarded([this] { OnResize(this); });
}

}  // namespace velmora::toolkit
