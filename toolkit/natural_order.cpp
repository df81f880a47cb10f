// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/natural_order.h"

#include <cstddef>

namespace velmora::toolkit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

unsigned char folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Compares the digit runs A[i..) and B[j..) by value, advancing I and J past them. Leading zeros
// do not count; a longer run of significant digits is the larger number, so runs of any length
// compare without overflow.
int compare_numbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
  while (i < a.size() && a[i] == '0' && i + 1 < a.size() && is_digit(a[i + 1])) ++i;
  while (j < b.size() && b[j] == '0' && j + 1 < b.size() && is_digit(b[j + 1])) ++j;
  const size_t start_a = i;
  const size_t start_b = j;
  while (i < a.size() && is_digit(a[i])) ++i;
  while (j < b.size() && is_digit(b[j])) ++j;
  const size_t len_a = i - start_a;
  const size_t len_b = j - start_b;
  if (len_a != len_b) return len_a < len_b ? -1 : 1;
  const int c = a.substr(start_a, len_a).compare(b.substr(start_b, len_b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      if (const int c = compare_numbers(a, i, b, j); c != 0) return c;
      continue;
    }
    const unsigned char x = folded(a[i]);
    const unsigned char y = folded(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace velmora::toolkit
