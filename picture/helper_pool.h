// SPDX-License-Identifier: GPL-3.0-or-later
// The helper processes a run keeps between its files (LoadOptions::helpers): the camera raw
// decoder's (raw_isolation.h) stay alive from file to file instead of being started for each.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace velmora {

// Helpers that have answered and wait for their next file, for the loads of one run
// (LoadOptions::helpers). A load takes one that runs the program it wants, or starts one; gives it
// back when it answered with a picture and said it stays; ends it otherwise. Freeing the pool
// closes every waiting helper's socket (it then ends) and reaps it. Safe from several threads.
class HelperPool {
 public:
  struct Helper;
  HelperPool();
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // A waiting helper running PROGRAM, or null.
  std::unique_ptr<Helper> take(const std::string& program);
  void give_back(std::unique_ptr<Helper> helper);
  // How many helpers wait.
  size_t waiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora
