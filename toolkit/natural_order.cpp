// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/natural_order.h"

#include <QCollator>
#include <QLocale>
#include <QString>

namespace velmora::toolkit {
namespace {

// One collator per thread: the listing sorts on a worker while the window sorts on its own.
const QCollator& collator() {
  thread_local const QCollator c = [] {
    QLocale locale;
    // The C locale's collation is plain code point order, numbers digit by digit.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator made(locale);
    made.setNumericMode(true);
    made.setCaseSensitivity(Qt::CaseInsensitive);
    made.setIgnorePunctuation(false);
    return made;
  }();
  return c;
}

QString text_of(std::string_view name) {
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

int sign(int c) { return (c > 0) - (c < 0); }

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  if (const int c = collator().compare(text_of(a), text_of(b)); c != 0) return sign(c);
  return sign(a.compare(b));
}

QCollatorSortKey natural_key(std::string_view name) { return collator().sortKey(text_of(name)); }

}  // namespace velmora::toolkit
