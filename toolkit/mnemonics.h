// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard mnemonics for menus whose captions carry no "&": the caption stays the text the
// program and its tests read, and the mnemonic is kept beside it. Alt and the letter of a menu in
// the menu bar opens it; in an open menu, the letter of an item chooses it; the letter is drawn
// underlined, as a mnemonic written into the caption would be.
#pragma once

#include <QChar>
#include <QString>

class QAction;
class QMenuBar;
class QWidget;

namespace velmora::toolkit {

// ITEM (a menu of the menu bar, or an item of a menu) answers to KEY, a letter or digit of its
// caption; its first occurrence, in either case, is the one underlined.
void set_mnemonic(QAction* item, QChar key);
QChar mnemonic_of(const QAction* item);

// Makes the mnemonics of BAR's menus and their items work in WINDOW (the bar's window): call once
// the menus and their mnemonics are in place.
void install_mnemonics(QMenuBar* bar, QWidget* window);

// CAPTION as Qt's mnemonic notation writes it: every "&" doubled, and "&" before the first
// occurrence of KEY (in either case). CAPTION with its "&" doubled when KEY does not occur in it.
QString caption_with_mnemonic(const QString& caption, QChar key);

}  // namespace velmora::toolkit
