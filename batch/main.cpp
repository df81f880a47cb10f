// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch: the window's "Resize and save files" for scripts and whole folders.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/file_list.h"
#include "batch/input_list.h"
#include "batch/json_report.h"
#include "batch/messages.h"
#include "batch/output_plan.h"
#include "batch/watch.h"
#include "engine/heap_policy.h"

namespace {

using namespace velmora::batch;

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

// The signal that asked the batch to stop, 0 while none has. The one piece of process-wide state:
// a signal handler can reach nothing else. Lock-free, so setting it from the handler is safe.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void request_stop(int signal_number) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number);
}

// Ctrl+C, kill, a closed terminal and a closed pipe on standard output all let the files being
// written finish instead of ending the process in the middle of a write. The handler runs once:
// a second stop request ends the process at once, even while a worker waits in a system call
// that does not return. Calls are not restarted after the handler, so a wait the signal
// interrupts returns to its caller.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void install_stop_handlers() {
  struct sigaction sa = {};
  sa.sa_handler = request_stop;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) {
    // Every write to a closed pipe raises SIGPIPE again: that one stays a request.
    sa.sa_flags = s == SIGPIPE ? 0 : SA_RESETHAND;
    sigaction(s, &sa, nullptr);
  }
}

// Ends the process by SIGNAL_NUMBER itself, so that the shell or script that started it sees an
// interrupted command (and stops, for Ctrl+C) rather than an ordinary exit.
[[noreturn]] void end_by_signal(int signal_number) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal_number, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

int usage_error(const std::string& message) {
  std::fprintf(message_stream(), "velmora-batch: %s (see velmora-batch --help)\n",
               for_stream(message_stream(), message).c_str());
  return kExitUsage;
}

// --dry-run: every output's line (or with --json its record) on standard output, size after
// size, each in the order of the files; status 1 when some file could not be read to name its
// output.
int print_dry_run(const BatchOptions& options,
                  const std::vector<std::vector<velmora::engine::PlannedOutput>>& planned) {
  bool all_read = true;
  for (const std::vector<velmora::engine::PlannedOutput>& size : planned) {
    for (size_t i = 0; i < size.size(); ++i) {
      const std::string line =
          options.json ? json_plan_record(options.files[i], size[i], options.user.output.encode.format)
                       : dry_run_line(options.files[i], size[i]);
      std::printf("%s\n", for_stream(stdout, line).c_str());
      all_read = all_read && size[i].not_loaded.empty();
    }
  }
  std::fflush(stdout);
  return all_read ? kExitOk : kExitSomeFailed;
}

// --watch: runs until a stop request, which ends the process by its signal as any run's does.
int watch(const BatchOptions& options) {
  prepare_out_dir(options.out_dir);
  install_stop_handlers();
  velmora::engine::keep_rasters_for_reuse();
  RunStreams streams;
  streams.err = message_stream();
  streams.progress = false;  // a watch has no end to show progress towards
  const RunSummary summary = watch_folder(options, g_stop_signal, streams);
  std::fprintf(message_stream(), "velmora-batch: stopped watching; %zu of %zu files written\n",
               summary.succeeded, summary.total);
  if (int s = g_stop_signal.load(); s != 0) end_by_signal(s);
  return summary.failed == 0 ? kExitOk : kExitSomeFailed;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  BatchOptions options;
  std::vector<std::vector<velmora::engine::PlannedOutput>> planned;
  // Folders below those given that could not be read: named, and the run does not succeed.
  std::vector<std::string> unreadable;
  try {
    options = parse_batch_options(args);
    if (options.action == Action::kHelp) {
      std::fputs(help_text().c_str(), stdout);
      return kExitOk;
    }
    if (options.action == Action::kVersion) {
      std::printf("velmora-batch %s\n", VELMORA_VERSION);
      return kExitOk;
    }
    if (options.action == Action::kListPresets) {
      for (const velmora::presets::PresetInfo& p : velmora::presets::list_presets()) {
        std::printf("%s\t%s\t%s\n", p.name.c_str(), p.system ? "system" : "user", p.path.c_str());
      }
      return kExitOk;
    }
    if (!options.save_preset.empty()) {
      const std::string path =
          velmora::presets::save_preset(options.save_preset, preset_entries(options));
      std::fprintf(message_stream(), "velmora-batch: preset '%s' saved in %s\n",
                   for_stream(message_stream(), options.save_preset).c_str(),
                   for_stream(message_stream(), path).c_str());
      if (options.files.empty() && options.lists.empty() && options.watch.dir.empty()) {
        return kExitOk;
      }
    }
    if (!options.watch.dir.empty()) return watch(options);
        std::vector<Input> inputs = select_inputs(options, &unreadable);
    for (const std::string& folder : unreadable) {
      std::fprintf(message_stream(), "velmora-batch: %s\n",
                   for_stream(message_stream(), folder).c_str());
    }
    if (!options.info) {
      planned = plan_outputs(inputs, options, &g_stop_signal);
      if (options.dry_run) {
        const int status = print_dry_run(options, planned);
        return unreadable.empty() ? status : kExitSomeFailed;
      }
      prepare_out_dir(options.out_dir);
      prepare_subfolders(planned, options.out_dir);
    }
  } catch (const UsageError& e) {
    return usage_error(e.what());
  } catch (const velmora::presets::PresetError& e) {
    std::fprintf(message_stream(), "velmora-batch: %s\n",
                 for_stream(message_stream(), e.what()).c_str());
    return kExitUsage;
  } catch (const FileListError& e) {
    std::fprintf(message_stream(), "velmora-batch: %s\n",
                 for_stream(message_stream(), e.what()).c_str());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(message_stream(), "velmora-batch: %s\n",
                 for_stream(message_stream(), options.out_dir + ": " + e.what()).c_str());
    return kExitSomeFailed;
  }

  install_stop_handlers();
  velmora::engine::keep_rasters_for_reuse();
  RunStreams streams;
  streams.err = message_stream();
  streams.progress = !options.quiet && ::isatty(::fileno(streams.err)) == 1;
  // Each size is a run over every file; --info works out no size, and describes each file once,
  // as a run with the first size given would load it (an icon's image nearest that target, with
  // --icon-nearest-target).
  RunSummary summary;
  const std::vector<velmora::engine::SizeRule> sizes =
      options.info ? std::vector<velmora::engine::SizeRule>(
                         1, options.sizes.empty() ? velmora::engine::SizeRule{} : options.sizes.front())
                   : options.sizes;
  for (size_t k = 0; k < sizes.size() && g_stop_signal.load() == 0; ++k) {
    const RunSummary one =
        run_batch(options, sizes[k],
                  options.info ? std::vector<velmora::engine::PlannedOutput>() : planned[k],
                  g_stop_signal, streams);
    summary.total += one.total;
    summary.succeeded += one.succeeded;
    summary.failed += one.failed;
    summary.not_done += one.not_done;
    summary.skipped += one.skipped;
  }

  if (int s = g_stop_signal.load(); s != 0) {
    if (s != SIGPIPE) {
      std::fprintf(message_stream(), "velmora-batch: interrupted; %zu of %zu files %s\n",
                   summary.succeeded, summary.total, options.info ? "loaded" : "written");
    }
    end_by_signal(s);
  }
  return summary.failed == 0 && unreadable.empty() ? kExitOk : kExitSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_error_for_messages();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(message_stream(), "velmora-batch: %s\n",
                 for_stream(message_stream(), e.what()).c_str());
    return kExitSomeFailed;
  }
}
