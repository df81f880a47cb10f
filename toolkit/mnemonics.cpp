// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/mnemonics.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOptionMenuItem>

namespace velmora::toolkit {

namespace {

constexpr char kMnemonicProperty[] = "velmora_mnemonic";

// The action of WIDGET (a menu bar or a menu) whose caption is TEXT, when it has a mnemonic.
QAction* action_with_caption(const QWidget* widget, const QString& text) {
  if (!widget) return nullptr;
  for (QAction* a : widget->actions())
    if (a->text() == text && !mnemonic_of(a).isNull()) return a;
  return nullptr;
}

// Draws the menu bar's and menus' captions with their mnemonic underlined: the caption given to
// the style is rewritten in Qt's notation just for drawing.
class MnemonicStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_MenuItem || element == CE_MenuBarItem) {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        // A menu item's text carries its shortcut after a tab; the caption is before it.
        const QString caption = item->text.section('\t', 0, 0);
        if (const QAction* a = action_with_caption(widget, caption)) {
          QStyleOptionMenuItem marked = *item;
          marked.text = caption_with_mnemonic(caption, mnemonic_of(a)) +
                        item->text.mid(caption.size());
          QProxyStyle::drawControl(element, &marked, painter, widget);
          return;
        }
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// In an open menu, the letter of an item chooses it as Return on the item would.
class MenuKeys final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~(Qt::AltModifier | Qt::ShiftModifier | Qt::KeypadModifier)) ||
        key->text().size() != 1)
      return false;
    const QChar c = key->text().at(0).toUpper();
    for (QAction* a : menu->actions()) {
      if (a->isEnabled() && a->isVisible() && mnemonic_of(a).toUpper() == c) {
        menu->setActiveAction(a);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
        return true;
      }
    }
    return false;
  }
};

}  // namespace

void set_mnemonic(QAction* item, QChar key) { item->setProperty(kMnemonicProperty, key); }

QChar mnemonic_of(const QAction* item) {
  const QVariant v = item->property(kMnemonicProperty);
  return v.isValid() ? v.value<QChar>() : QChar();
}

QString caption_with_mnemonic(const QString& caption, QChar key) {
  QString out;
  bool marked = key.isNull();
  for (QChar c : caption) {
    if (!marked && c.toUpper() == key.toUpper()) {
      out += '&';
      marked = true;
    }
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

void install_mnemonics(QMenuBar* bar, QWidget* window) {
  // Owned by the window, which deletes it after the bar and menus it made before this call.
  auto* style = new MnemonicStyle(bar->style()->name());
  style->setParent(window);
  bar->setStyle(style);
  auto* keys = new MenuKeys(window);
  for (QAction* menu_action : bar->actions()) {
    QMenu* menu = menu_action->menu();
    if (menu) {
      menu->setStyle(style);
      menu->installEventFilter(keys);
    }
    const QChar key = mnemonic_of(menu_action);
    if (key.isNull()) continue;
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | QKeySequence(QString(key))[0].key()), window);
    QPointer<QMenuBar> b(bar);
    QObject::connect(shortcut, &QShortcut::activated, bar, [b, menu_action] {
      if (b) b->setActiveAction(menu_action);
    });
  }
}

}  // namespace velmora::toolkit
