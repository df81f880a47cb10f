// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's pictures, made ready away from the GUI thread. Selecting a file hands its path to
// one worker thread, which loads it as the window loads every file and stretches it to the size
// the selection gives it; the GUI thread then only installs the two pictures. Selecting another
// file before that is done asks the worker to stop and throws the older file's result away: the
// newest selection wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/settings.h"
#include "engine/size_rule.h"
#include "picture/graphic.h"
#include "picture/picture.h"
#include "picture/raster.h"
#include "toolkit/latest_request.h"

namespace velmora::explorer {

// How the window sizes a picture it has just loaded: by a percentage of the picture's size (the
// selection, with the dialog's percentage), or to an exact size (a target kept across
// selections, a file loaded again after a change of the settings, or a size chosen while the
// picture was still being decoded).
struct PreviewSizing {
  enum class Kind : uint8_t { kPercent, kExact };
  Kind kind = Kind::kPercent;
  int32_t percent = 100;  // kPercent
  int32_t width = 0;      // kExact
  int32_t height = 0;     // kExact

  static PreviewSizing by_percent(int32_t percent) { return {Kind::kPercent, percent, 0, 0}; }
  static PreviewSizing exact(int32_t width, int32_t height) {
    return {Kind::kExact, 100, width, height};
  }
  bool operator==(const PreviewSizing&) const = default;
};

// One file as the worker made it ready for the preview.
struct PreviewPicture {
  std::string path;
  PreviewSizing sizing;
  bool loaded = false;                // false: the file could not be loaded
  std::string reason;                 // not loaded: why, in the picture layer's words
  std::unique_ptr<TGraphic> picture;  // loaded: the picture, in bitmap form once sized
  // The sizing was done: WIDTH x HEIGHT is its target and, when STRETCHED, PREVIEW holds the
  // picture drawn for it by the window's size rule. False when the window must size the picture itself (a percentage
  // that overflows, or memory that could not be had), so that it fails there as it always did.
  bool sized = false;
  int32_t width = 0;
  int32_t height = 0;
  bool stretched = false;
  Raster preview;
};

// Whether files load differently under A than under B (orientation, colour, background, icon
// size, the largest picture read, whether alpha waits for the filter): what was loaded under one must be loaded again for
// the other.
bool loading_differs(const engine::Settings& a, const engine::Settings& b);

// The window's size rule: its target WIDTH x HEIGHT applied in the mode SETTINGS choose.
engine::SizeRule window_size_rule(const engine::Settings& settings, int32_t width, int32_t height);

// Loads PATH into PICTURE as the window loads every file: the settings' load options, an icon's
// image nearest SIZING's exact size when the settings ask for it (null: the system's icon size),
// and transparent pixels put on the chosen background. Throws as TPicture::load_from_file does
// (ELoadStopped once STOP is set); PICTURE is as it was then.
void load_for_preview(TPicture& picture, const std::string& path, const engine::Settings& settings,
                      const PreviewSizing* sizing, const std::atomic<bool>* stop);

// PATH loaded and sized for the preview, the worker's part of a selection. Never throws: a file
// that cannot be loaded (or whose load was stopped) gives loaded false.
PreviewPicture make_preview_picture(const std::string& path, const engine::Settings& settings,
                                    PreviewSizing sizing, const std::atomic<bool>& stop);

// The window's one preview worker and the sizing the newest request is to end with.
class PreviewLoader {
 public:
  // READY runs on the GUI thread with the newest request's picture.
  explicit PreviewLoader(std::function<void(PreviewPicture&)> ready);

  // Starts making PATH ready, sized by SIZING; an earlier request is abandoned.
  void request(const std::string& path, const engine::Settings& settings, PreviewSizing sizing);
  // A request whose picture has not been installed yet.
  bool pending() const { return latest_.pending(); }
  // While a request is pending, SIZING becomes what its picture is to be sized by (a size chosen
  // meanwhile applies to the file being decoded) and true is returned; otherwise false.
  bool defer(PreviewSizing sizing);
  // What the newest request's picture is to be sized by.
  PreviewSizing wanted() const { return wanted_; }
  // Blocks until the newest request's picture is ready and installs it now.
  void settle() { latest_.settle(); }

 private:
  PreviewSizing wanted_;
  toolkit::LatestRequest<PreviewPicture> latest_;
};

}  // namespace velmora::explorer
