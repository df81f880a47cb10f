// What the benchmarks share: timing one call, the median of a series, and reading this process's
// memory figures from /proc.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmora::bench {

// Milliseconds F takes, by the steady clock.
inline double ms_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of a non-empty series (the mean of the middle two for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A line of /proc/self/status ("VmHWM", "VmRSS") in bytes; 0 when missing.
inline size_t status_bytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) {
      return size_t(std::strtoull(line.c_str() + prefix.size(), nullptr, 10)) * 1024;
    }
  }
  return 0;
}

}  // namespace velmora::bench
