// SPDX-License-Identifier: GPL-3.0-or-later
// What the program and its raw decoding process (velmora-raw-decode) say to each other, over one
// socket of datagrams in order (a message is read whole or not at all):
//
//   program → helper   Request, with the memory file holding the file to decode
//   helper → program   HelperMessage kHintQuestion   (at most once: the picture's size as seen)
//   program → helper   HintAnswer                    (the caller's hint for that size)
//   helper → program   HelperMessage kResult, with the memory file holding the raster when
//                      decoded; then the helper ends, or (stays set) waits for the next
//                      Request, ending when the program closes its end
//
// Both ends come from one build; the version in every request keeps a helper of another build
// from misreading it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/file_descriptor.h"

namespace velmora::raw_helper {

// The descriptor on which the helper finds its end of the socket.
inline constexpr int kChannelFd = 3;
inline constexpr uint32_t kMagic = 0x56524157;  // "VRAW"
inline constexpr uint32_t kVersion = 2;

// What a test asks the helper to do instead of decoding, so that the program's handling of a
// helper that fails can be seen: the faults LibRaw may cause, and a helper that breaks the
// protocol. The program itself only ever sends kNone.
enum class Fault : uint8_t {
  kNone,
  kCrash,        // raises SIGSEGV
  kKillItself,   // raises SIGKILL
  kAbort,        // abort(), as _FORTIFY_SOURCE does on an overflowing copy
  kHang,         // sleeps until it is killed, using no processor time
  kSpin,         // loops on the processor until it is killed
  kExitNonZero,  // ends with status 3 and says nothing
  kExitZero,     // ends with status 0 and says nothing
  kWrongSize,    // a raster whose memory file is smaller than its declared size
  kGarbage,      // a message of the wrong length
  kHugeAlloc,    // allocates and touches memory until it is refused
};

struct Request {
  uint32_t magic = kMagic;
  uint32_t version = kVersion;
  uint64_t max_pixels = 0;
  uint64_t max_raster_bytes = 0;
  // The fixed hint, or, with asks_hint, a question to the program for it.
  int32_t hint_width = 0;
  int32_t hint_height = 0;
  uint8_t apply_orientation = 0;
  uint8_t asks_hint = 0;
  Fault fault = Fault::kNone;
  uint8_t reserved = 0;
  // The helper's limits on itself (setrlimit): its address space beyond what it maps at start
  // (0: none), its processor time in seconds.
  uint64_t address_space_bytes = 0;
  uint64_t cpu_seconds = 0;
  // The program's process, which the helper follows: it ends when the program does.
  int32_t parent_pid = 0;
};

enum class Kind : uint32_t { kHintQuestion = 1, kResult = 2 };

// How a decode ended: the picture layer's error classes (errors.h).
enum class Outcome : uint32_t { kDecoded, kInvalidGraphic, kOutOfMemory, kIntOverflow };

inline constexpr size_t kMessageBytes = 256;

struct HelperMessage {
  Kind kind = Kind::kResult;
  // kHintQuestion: the full-size picture's sides as seen. kResult: the raster's.
  int32_t width = 0;
  int32_t height = 0;
  // kResult:
  Outcome outcome = Outcome::kDecoded;
  int32_t bits_per_pixel = 0;
  uint8_t orientation = 0;
  // kResult: the helper takes another request after this one (it ends after any failure, and
  // after a number of files or once its memory has grown past a limit).
  uint8_t stays = 0;
  char message[kMessageBytes] = {};  // the error's text, ending in 0; empty when decoded
};

struct HintAnswer {
  int32_t width = 0;
  int32_t height = 0;
};

// Sends the SIZE bytes at DATA as one message on SOCKET, with the descriptor FD beside it unless
// it is negative. Never raises SIGPIPE. False when the message did not go whole.
bool send_message(int socket, const void* data, size_t size, int fd = -1);

// Receives one message into the SIZE bytes at DATA, and a descriptor sent beside it into *FD
// (when FD is not null). Returns its length: 0 when the other end has closed, -1 on an error, and
// a message longer than SIZE, or one with more than one descriptor, counts as an error (any
// descriptor that came with it is closed). Waits for it.
long receive_message(int socket, void* data, size_t size, FileDescriptor* fd = nullptr);

}  // namespace velmora::raw_helper
