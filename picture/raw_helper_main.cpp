// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-raw-decode: develops one camera raw file for the program that started it, in a process
// of its own so that a fault of LibRaw ends this process only (raw_isolation.h). It is started by
// the picture layer with its end of a socket as descriptor 3 (raw_protocol.h), reads the request
// and the file, limits itself, develops the file into a memory file the program maps, answers,
// and then takes the next request, until the program closes its end, a file fails, or it has
// served its share of files or memory (a run then starts a fresh one). It is not meant to be run
// by hand.
//
// It ends with _exit: nothing of LibRaw is torn down at exit (the system takes the memory back in
// one go), and no handler of a library runs.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "picture/errors.h"
#include "picture/memory_file.h"
#include "picture/raw_develop.h"
#include "picture/raw_protocol.h"
#include "picture/sanitizers.h"

namespace velmora {
namespace {

using namespace raw_helper;

constexpr const char* kFormat = "raw";

// Under a sanitizer (sanitizers.h) the address space is not limited and standard error is kept.
constexpr bool kSanitized = kBuiltWithSanitizer;

// Exit statuses besides 0 (answered). The program reads any of them as a failure; they tell a
// person which step it was.
constexpr int kBadRequest = 2;
constexpr int kParentGone = 4;
constexpr int kNotAnswered = 5;

// Room beside the budget for what the process maps whatever the file: the heap's and the
// libraries' own tables, and for each thread LibRaw's parallel loops start (one per processor
// this process may run on) its stack and a heap arena of its own (glibc reserves 64 MB of
// address space for each).
constexpr uint64_t kFixedMargin = uint64_t{256} << 20;
constexpr uint64_t kArenaReserve = uint64_t{64} << 20;

// LibRaw's messages, glibc's on an aborted copy: nothing of this process's own reaches the
// program's terminal, whose lines belong to the program (its messages keep the order of its
// files). The program says what became of the file.
void quiet_standard_error() {
  if (kSanitized) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
}

// What this process has mapped now: the program, its libraries, their data.
uint64_t mapped_bytes() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
}

uint64_t thread_margin() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  rlimit stack{};
  uint64_t stack_bytes = uint64_t{8} << 20;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    stack_bytes = stack.rlim_cur;
  }
  return uint64_t(std::max(processors, 1)) * (stack_bytes + kArenaReserve);
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A helper serves at most this many files, and none after its resident memory has grown past
// this: LibRaw's working memory stays in the heap from file to file (that is what a helper that
// lives for a run saves), and a file far larger than the rest should not keep it there.
constexpr int kMostFiles = 200;
constexpr uint64_t kMostResident = uint64_t{1} << 30;

// Whether the last answer was a picture and the helper takes another request, and how many it
// has served.
bool stays_after_answer = false;
int files_served = 0;

uint64_t resident_bytes() {
  unsigned long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return uint64_t(resident) * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Processor time this process has used, in whole seconds rounded up.
uint64_t cpu_seconds_used() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_utime.tv_sec) + uint64_t(u.ru_stime.tv_sec) + 1;
}

// No core file for a crash (a folder of hostile files would fill the disk with them), the
// processor time and the address space the request allows. Each request sets them afresh (on top
// of the time used for the files before it): the hard limits stay open so that the next request
// may raise them again.
void limit_self(const Request& r) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (r.cpu_seconds > 0) {
    // SIGXCPU at the soft limit; the program's wait ends a helper that catches it.
    const rlimit cpu{rlim_t(saturating_add(cpu_seconds_used(), r.cpu_seconds)), RLIM_INFINITY};
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  if (r.address_space_bytes > 0 && !kSanitized) {
    const uint64_t total = saturating_add(
        saturating_add(mapped_bytes(), r.address_space_bytes), kFixedMargin + thread_margin());
    if (total < RLIM_INFINITY) {
      const rlimit as{rlim_t(total), RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &as);
    }
  }
}

// Processor time a development may take: a fixed part for opening and the tables, and a part for
// each pixel the development works on, all of LibRaw's threads together. Several times what a
// development takes, so that only a loop in the library reaches it.
constexpr uint64_t kCpuSecondsFixed = 20;
constexpr uint64_t kPixelsPerCpuSecond = uint64_t{2} << 20;

// Once the file's sizes are known, before anything is unpacked: the address space and processor
// time this process may still take come down from what the largest picture the budget admits
// needs to what this picture needs. Limits only ever come down here.
void limit_to_picture(const Request& r, const RawDeclared& declared) {
  const uint64_t worked = declared.half_size ? declared.width * declared.height / 4
                                             : declared.width * declared.height;
  const uint64_t cpu = kCpuSecondsFixed + worked / kPixelsPerCpuSecond;
  if (r.cpu_seconds == 0 || cpu < r.cpu_seconds) {
    const rlimit limit{rlim_t(cpu), rlim_t(saturating_add(cpu, 1))};
    ::setrlimit(RLIMIT_CPU, &limit);
  }
  if (r.address_space_bytes == 0 || kSanitized) return;
  // A quarter more than LibRaw's own buffers, for its smaller ones and the heap's slack.
  const uint64_t need = raw_development_bytes(declared);
  const uint64_t wanted = saturating_add(
      saturating_add(mapped_bytes(), saturating_add(need, need / 4)), kFixedMargin + thread_margin());
  rlimit now{};
  if (::getrlimit(RLIMIT_AS, &now) == 0 && wanted < now.rlim_cur) {
    const rlimit as{rlim_t(wanted), rlim_t(wanted)};
    ::setrlimit(RLIMIT_AS, &as);
  }
}

HelperMessage reported(Outcome outcome, const char* text) {
  HelperMessage m;
  m.outcome = outcome;
  std::snprintf(m.message, sizeof m.message, "%s", text);
  return m;
}

// Allocates and writes memory in blocks until it is refused, up to CAP: what a runaway
// allocation does, to show the address space limit refusing it.
HelperMessage allocate_until_refused(uint64_t cap) {
  constexpr size_t kBlock = size_t{64} << 20;
  std::vector<void*> blocks;
  for (uint64_t taken = 0; taken < cap; taken += kBlock) {
    void* p = std::malloc(kBlock);
    if (!p) return reported(Outcome::kOutOfMemory, "raw: out of memory");
    std::memset(p, 1, kBlock);
    blocks.push_back(p);
  }
  return reported(Outcome::kInvalidGraphic, "raw: no limit refused the memory");
}

// A test's fault instead of a decode; returns the exit status for those that end.
int act_out(Fault fault) {
  switch (fault) {
    case Fault::kCrash: ::raise(SIGSEGV); break;
    case Fault::kKillItself: ::raise(SIGKILL); break;
    case Fault::kAbort: std::abort();
    case Fault::kHang:
      for (;;) ::pause();
    case Fault::kSpin:
      for (;;) __asm__ volatile("" ::: "memory");
    case Fault::kExitNonZero: return 3;
    case Fault::kExitZero: return 0;
    case Fault::kWrongSize: {
      WritableMemoryFile small = make_memory_file(100, kFormat);
      HelperMessage m;
      m.width = 10;
      m.height = 10;
      m.bits_per_pixel = 24;
      return send_message(kChannelFd, &m, sizeof m, small.fd.get()) ? 0 : kNotAnswered;
    }
    case Fault::kGarbage: return send_message(kChannelFd, "raw", 3) ? 0 : kNotAnswered;
    case Fault::kHugeAlloc: {
      const HelperMessage m = allocate_until_refused(uint64_t{2} << 30);
      return send_message(kChannelFd, &m, sizeof m) ? 0 : kNotAnswered;
    }
    case Fault::kNone: break;
  }
  return kBadRequest;
}

// The caller's hint for a picture of W x H (as seen), asked of the program: its decode_hint_for
// lives there. No hint (the full size) when the program does not answer.
DecodeHint ask_for_hint(int32_t w, int32_t h) {
  HelperMessage question;
  question.kind = Kind::kHintQuestion;
  question.width = w;
  question.height = h;
  HintAnswer answer;
  if (!send_message(kChannelFd, &question, sizeof question) ||
      receive_message(kChannelFd, &answer, sizeof answer) != long(sizeof answer)) {
    return {};
  }
  return {answer.width, answer.height};
}

LoadOptions options_of(const Request& r) {
  LoadOptions options;
  options.max_pixels = r.max_pixels;
  options.max_raster_bytes = size_t(std::min<uint64_t>(r.max_raster_bytes, SIZE_MAX));
  options.decode_hint_width = r.hint_width;
  options.decode_hint_height = r.hint_height;
  options.apply_orientation = r.apply_orientation != 0;
  if (r.asks_hint) options.decode_hint_for = ask_for_hint;
  return options;
}

int run() {
  quiet_standard_error();
  Request request;
  FileDescriptor input;
  stays_after_answer = false;
  const long received = receive_message(kChannelFd, &request, sizeof request, &input);
  if (received == 0 && files_served > 0) return 0;  // the program has no more files
  if (received != long(sizeof request) ||
      request.magic != kMagic || request.version != kVersion || !input.valid()) {
    return kBadRequest;
  }
  // Ended with the program, should the program end first (killed, or the window closed): a
  // file being decoded is no one's any more. The program may have ended before this call.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != request.parent_pid) return kParentGone;
  limit_self(request);
  if (request.fault != Fault::kNone) return act_out(request.fault);

  HelperMessage result;
  FileDescriptor raster_file;
  std::optional<Raster> img;  // kept mapped until the answer is sent
  try {
    const ReadOnlyMapping file(input.get(), kFormat, "the file cannot be mapped");
    input.reset();
    img = develop_raw(
        file.bytes(), options_of(request),
        [&raster_file](size_t bytes) {
          WritableMemoryFile out = make_memory_file(bytes, kFormat);
          raster_file = std::move(out.fd);
          return std::move(out.pixels);
        },
        [&request](const RawDeclared& declared) { limit_to_picture(request, declared); });
    result.width = img->width;
    result.height = img->height;
    result.bits_per_pixel = img->bits_per_pixel;
    result.orientation = img->metadata.orientation;
  } catch (const EOutOfMemory& e) {
    result = reported(Outcome::kOutOfMemory, e.what());
  } catch (const EIntOverflow& e) {
    result = reported(Outcome::kIntOverflow, e.what());
  } catch (const Exception& e) {
    result = reported(Outcome::kInvalidGraphic, e.what());
  } catch (const std::bad_alloc&) {
    result = reported(Outcome::kOutOfMemory, "raw: out of memory");
  } catch (...) {
    result = reported(Outcome::kInvalidGraphic, "raw: the decoder failed on this file");
  }
  const int fd = result.outcome == Outcome::kDecoded ? raster_file.get() : -1;
  ++files_served;
  result.stays = result.outcome == Outcome::kDecoded && files_served < kMostFiles &&
                 resident_bytes() < kMostResident;
  if (!send_message(kChannelFd, &result, sizeof result, fd)) return kNotAnswered;
  stays_after_answer = result.stays != 0;
  return 0;
}

}  // namespace
}  // namespace velmora

int main() {
  // Freed working memory stays in the heap for the next file instead of going back to the system.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (;;) {
    const int status = velmora::run();
    if (!velmora::stays_after_answer) ::_exit(status);
  }
}
