// SPDX-License-Identifier: GPL-3.0-or-later
// Camera raw files decoded in a process of their own. LibRaw is a large library with a long
// history of memory faults, and Debian's build aborts the process when one of its copies overflows
// (_FORTIFY_SOURCE): decode_raw (decoders.h) therefore hands the file to velmora-raw-decode, a
// small program that develops it (raw_develop.h) and hands back the raster in shared memory. Its
// death by any signal, an exit without an answer, a malformed answer or a limit it runs into is a
// load failure ("raw: the decoder failed on this file", an EInvalidGraphic whose reason says how
// the helper ended); this process goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "picture/helper_pool.h"
#include "picture/raster.h"
#include "picture/raw_protocol.h"

namespace velmora {

// How one file is handed to the helper. decode_raw uses the defaults; tests choose others.
struct RawIsolation {
  // The helper program; empty: raw_helper_path().
  std::string helper;
  // The helper's processor time (all its threads) before the system ends it: several times what
  // the largest picture the default limit admits takes, so that only a decode that never ends
  // (a loop in the library on a forged file) reaches it.
  uint64_t cpu_seconds = 600;
  // The time this process waits for an answer before it kills the helper: a helper that hangs
  // without using the processor never reaches its processor limit.
  int64_t wait_milliseconds = int64_t{30} * 60 * 1000;
  // Whether the helper's address space is limited by what the load's budget allows it (see
  // helper_address_space).
  bool limit_address_space = true;
  // For tests: what the helper does instead of decoding.
  raw_helper::Fault fault = raw_helper::Fault::kNone;
};

// decode_raw with ISOLATION's helper and limits.
Raster decode_raw_isolated(ByteView data, const LoadOptions& options,
                           const RawIsolation& isolation);

// Where the helper is: in the folder libexec/velmora beside the folder of this process's program
// (/usr/bin/velmora and /usr/libexec/velmora/velmora-raw-decode; in a build folder, every program
// is one folder below it and the helper is in its libexec/velmora).
const std::string& raw_helper_path();

// The address space the helper may take beyond what it has mapped when it starts, for a file of
// INPUT_BYTES under OPTIONS' budget: the file, the largest raster the budget admits and the
// library's working memory that LoadBudget allows beside it.
uint64_t helper_address_space(size_t input_bytes, const LoadOptions& options);

}  // namespace velmora
