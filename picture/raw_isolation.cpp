// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/raw_isolation.h"

#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "picture/checked.h"
#include "picture/child_process.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/load_budget.h"
#include "picture/memory_file.h"

namespace velmora {
namespace {

using raw_helper::HelperMessage;
using raw_helper::Kind;
using raw_helper::Outcome;

constexpr const char* kFormat = "raw";
constexpr const char* kFailed = "raw: the decoder failed on this file";
constexpr const char* kNotStarted = "raw: the decoder could not be started";
// How often a load that waits for the helper looks at its caller's stop flag: a preview whose
// file is no longer selected gives its worker back within this time.
constexpr int kStopTickMs = 20;
// How long the helper may take to end once it has answered (the system takes back its memory).
constexpr int kEndingMs = 2000;

[[noreturn]] void fail(const std::string& reason) { throw EInvalidGraphic(kFailed, reason); }

// The helper's exit status after its answer: anything but a normal end fails the load.
void expect_clean_end(ChildProcess& child) {
  std::optional<int> status = child.wait_for(kEndingMs);
  if (!status) fail("it did not end after its answer");
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) fail(describe_wait_status(*status));
}

// Waits until the helper has said something (or closed its end), looking at the caller's stop
// flag between waits; kills the helper and throws on a stop request or when the helper has used
// up its time.
void wait_for_word(int socket, ChildProcess& child, const LoadOptions& options,
                   std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stop_requested(options)) {
      child.kill();
      throw ELoadStopped();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.kill();
      fail("it gave no answer in time");
    }
    pollfd p{socket, POLLIN, 0};
    const int n = ::poll(&p, 1, int(std::min<int64_t>(left.count(), kStopTickMs)));
    if (n > 0) return;
    if (n < 0 && errno != EINTR) {
      child.kill();
      fail(std::string("waiting for it: ") + std::strerror(errno));
    }
  }
}

// The text of an error the helper reports: its own words when they end inside the message and
// name the format as every raw failure does; none otherwise.
std::optional<std::string> reported_text(const HelperMessage& m) {
  const char* end = static_cast<const char*>(std::memchr(m.message, 0, sizeof m.message));
  if (!end) return std::nullopt;
  std::string text(m.message, end);
  if (text.rfind(std::string(kFormat) + ": ", 0) != 0) return std::nullopt;
  return text;
}

// The raster the helper reports in M, its pixels in the memory file RASTER; checked against
// OPTIONS' limits, as the helper should have done already.
Raster adopt_result(const HelperMessage& m, const FileDescriptor& raster, const LoadOptions& options) {
  if (!raster.valid() || m.width <= 0 || m.height <= 0 || m.bits_per_pixel <= 0 ||
      m.bits_per_pixel > 64 || m.orientation > 8) {
    fail("its answer is malformed");
  }
  const size_t pixels = checked_size_mul(size_t(m.width), size_t(m.height), kFormat);
  const size_t bytes = checked_size_mul(pixels, 3, kFormat);
  if (pixels > options.max_pixels || bytes > options.max_raster_bytes) {
    fail("its picture is past the limits");
  }
  PixelBuffer buffer = adopt_memory_file(raster.get(), bytes, kFormat);
  if (buffer.empty()) fail("its picture is not of the size it says");
  Raster img = Raster::of_pixels(m.width, m.height, PixelFormat::kRgb24, std::move(buffer), kFormat);
  img.bits_per_pixel = m.bits_per_pixel;
  img.metadata.orientation = m.orientation;
  return img;
}

[[noreturn]] void throw_reported(const HelperMessage& m) {
  std::optional<std::string> text = reported_text(m);
  if (!text) fail("its answer is malformed");
  switch (m.outcome) {
    case Outcome::kInvalidGraphic: throw EInvalidGraphic(*text);
    case Outcome::kOutOfMemory: throw EOutOfMemory(*text);
    case Outcome::kIntOverflow: throw EIntOverflow();
    case Outcome::kDecoded: break;
  }
  fail("its answer is malformed");
}

raw_helper::Request request_for(size_t input_bytes, const LoadOptions& options,
                                const RawIsolation& isolation) {
  raw_helper::Request r;
  r.max_pixels = options.max_pixels;
  r.max_raster_bytes = options.max_raster_bytes;
  r.hint_width = options.decode_hint_width;
  r.hint_height = options.decode_hint_height;
  r.apply_orientation = options.apply_orientation ? 1 : 0;
  r.asks_hint = options.decode_hint_for ? 1 : 0;
  r.fault = isolation.fault;
  r.address_space_bytes =
      isolation.limit_address_space ? helper_address_space(input_bytes, options) : 0;
  r.cpu_seconds = isolation.cpu_seconds;
  r.parent_pid = int32_t(::getpid());
  return r;
}

}  // namespace

// One helper: its process and this end of its socket. The socket goes first, so that a helper
// waiting for a request reads the end of its input and ends before it is killed and reaped.
struct HelperPool::Helper {
  std::string program;
  ChildProcess child;
  FileDescriptor socket;
};

struct HelperPool::State {
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Helper>> waiting;
};

HelperPool::HelperPool() : state_(std::make_unique<State>()) {}
HelperPool::~HelperPool() = default;

std::unique_ptr<HelperPool::Helper> HelperPool::take(const std::string& program) {
  std::lock_guard lock(state_->mutex);
  auto& w = state_->waiting;
  for (auto it = w.rbegin(); it != w.rend(); ++it) {
    if ((*it)->program != program) continue;
    std::unique_ptr<Helper> h = std::move(*it);
    w.erase(std::next(it).base());
    return h;
  }
  return nullptr;
}

void HelperPool::give_back(std::unique_ptr<Helper> helper) {
  std::lock_guard lock(state_->mutex);
  state_->waiting.push_back(std::move(helper));
}

size_t HelperPool::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

namespace {

// A new helper running PROGRAM; throws "could not be started" when it cannot be.
std::unique_ptr<HelperPool::Helper> start_helper(const std::string& program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw EInvalidGraphic(kNotStarted, std::strerror(errno));
  }
  FileDescriptor ours(ends[0]), theirs(ends[1]);
  int error = 0;
  std::optional<ChildProcess> child =
      ChildProcess::start(program, theirs.get(), raw_helper::kChannelFd, &error);
  theirs.reset();  // the helper holds its own end: its death closes the socket
  if (!child) throw EInvalidGraphic(kNotStarted, program + ": " + std::strerror(error));
  return std::unique_ptr<HelperPool::Helper>(
      new HelperPool::Helper{program, std::move(*child), std::move(ours)});
}

}  // namespace

const std::string& raw_helper_path() {
  static const std::string path = [] {
    std::error_code e;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", e);
    return (self.parent_path() / VELMORA_RAW_HELPER_FROM_PROGRAM).lexically_normal().string();
  }();
  return path;
}

uint64_t helper_address_space(size_t input_bytes, const LoadOptions& options) {
  uint64_t raster = options.max_raster_bytes;
  uint64_t by_pixels;
  if (!__builtin_mul_overflow(options.max_pixels, uint64_t{3}, &by_pixels)) {
    raster = std::min(raster, by_pixels);
  }
  const uint64_t working = LoadBudget::working_allowance(size_t(std::min<uint64_t>(raster, SIZE_MAX)));
  uint64_t total;
  if (__builtin_add_overflow(uint64_t(input_bytes), raster, &total) ||
      __builtin_add_overflow(total, working, &total)) {
    return UINT64_MAX;
  }
  return total;
}

Raster decode_raw_isolated(ByteView data, const LoadOptions& options,
                           const RawIsolation& isolation) {
  if (stop_requested(options)) throw ELoadStopped();
  const std::string& program = isolation.helper.empty() ? raw_helper_path() : isolation.helper;
  FileDescriptor input = memory_file_of(data, kFormat);
  const raw_helper::Request request = request_for(data.size(), options, isolation);
  // A helper of the run's pool that waits for its next file, or a new one. A waiting helper that
  // has ended meanwhile (killed from outside) refuses the request: a new one is started for it.
  std::unique_ptr<HelperPool::Helper> helper;
  if (options.helpers) {
    helper = options.helpers->take(program);
    if (helper && !raw_helper::send_message(helper->socket.get(), &request, sizeof request,
                                            input.get())) {
      helper.reset();
    }
  }
  if (!helper) {
    helper = start_helper(program);
    // Should the helper be gone already, the send fails and its end is told below.
    raw_helper::send_message(helper->socket.get(), &request, sizeof request, input.get());
  }
  input.reset();
  ChildProcess* child = &helper->child;
  const int socket = helper->socket.get();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(isolation.wait_milliseconds);
  bool asked = false;
  for (;;) {
    wait_for_word(socket, *child, options, deadline);
    HelperMessage m;
    FileDescriptor raster;
    const long n = raw_helper::receive_message(socket, &m, sizeof m, &raster);
    if (n == 0) {
      // The helper closed its end without an answer: it has ended, or is about to.
      std::optional<int> status = child->wait_for(kEndingMs);
      fail(status ? describe_wait_status(*status) : "it went silent");
    }
    if (n != long(sizeof m)) {
      child->kill();
      fail("its answer is malformed");
    }
    if (m.kind == Kind::kHintQuestion && options.decode_hint_for && !asked && !raster.valid() &&
        m.width > 0 && m.height > 0) {
      // Asked here, not in the helper, so that the caller sees the question as its own decoders
      // ask it (the engine keeps the full size the question tells).
      asked = true;
      const DecodeHint hint = options.decode_hint_for(m.width, m.height);
      const raw_helper::HintAnswer answer{hint.width, hint.height};
      raw_helper::send_message(socket, &answer, sizeof answer);
      continue;
    }
    if (m.kind != Kind::kResult) {
      child->kill();
      fail("its answer is malformed");
    }
    if (m.outcome != Outcome::kDecoded) throw_reported(m);
    Raster img = adopt_result(m, raster, options);
    if (m.stays && options.helpers) {
      options.helpers->give_back(std::move(helper));
    } else {
      // Told that there is no next file, a helper that would stay ends as one that would not.
      helper->socket.reset();
      expect_clean_end(*child);
    }
    return img;
  }
}

Raster decode_raw(ByteView data, const LoadOptions& options) {
  return decode_raw_isolated(data, options, RawIsolation{});
}

}  // namespace velmora
