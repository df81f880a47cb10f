// SPDX-License-Identifier: GPL-3.0-or-later
// Names in the order people read them, as their file manager shows them: the collation of the
// user's locale (English's where the locale is the plain C one), letters without regard to case
// or accents first, and a run of digits by its value, so "photo 2.jpg" comes before
// "Photo 10.jpg" and "Éclair" before "zebra". Names are native bytes, read as UTF-8 (a byte that
// is no UTF-8 as a replacement character, which comes after the letters). Names that compare
// equal that way ("a.png" and "A.png", "1.png" and "01.png") fall back to byte order, so the order
// is total and the same on every listing.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <QCollatorSortKey>

namespace velmora::toolkit {

// Negative, 0 or positive as A comes before, with or after B (0 only for equal bytes).
int natural_compare(std::string_view a, std::string_view b);

inline bool natural_less(std::string_view a, std::string_view b) {
  return natural_compare(a, b) < 0;
}

// The collation key of NAME: two keys compare as natural_compare compares their names, but for
// names that differ in bytes only, which compare equal.
QCollatorSortKey natural_key(std::string_view name);

// Sorts ITEMS by the names NAME_OF gives (native bytes), as natural_less orders them, with one
// look at each name: a large folder sorts in a fraction of the time of a comparison each time.
template <typename T, typename NameOf>
void natural_sort(std::vector<T>& items, NameOf name_of) {
  std::vector<QCollatorSortKey> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(natural_key(name_of(item)));
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    if (const int c = keys[x].compare(keys[y]); c != 0) return c < 0;
    return std::string_view(name_of(items[x])) < std::string_view(name_of(items[y]));
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace velmora::toolkit
