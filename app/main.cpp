// SPDX-License-Identifier: GPL-3.0-or-later
// velmora: start-up. The application object first (Qt's counterpart of the platform creating it
// before the program's code), then the title, the icon registered before the application is
// initialised (initialising loads it), the explorer window, and the message loop.
//
// --help and --version are answered before any of that, so that they work without a display
// (the manual page is made from them at build time). Qt takes its own options first; what
// remains is a folder or files to open (a file manager's "Open with"), or nothing, and then the
// window starts as it always did.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/resources.h"
#include "explorer/start_paths.h"
#include "explorer/unit1.h"
#include "explorer/window_state.h"
#include "picture/formats.h"
#include "velmora_icon.h"

using velmora::toolkit::Application;
using velmora::toolkit::TApplication;

namespace {

constexpr char kHelp[] = R"(Usage: velmora [--help | --version] [FOLDER | FILE...]
Opens the Velmora window: a folder tree, the pictures of the chosen folder, and
a preview of the selected picture at the size it will be written. Given a
FOLDER, the window opens on it; given FILEs, on their folder with them selected
and the first one previewed. "Resize and save files" in the File menu writes
every selected picture at that size as a JPEG file, under its own name, into a
folder you choose.

{formats}
For whole folders and scripts, see velmora-batch.

Options:
  -h, --help          this text
      --version       the version
)";

// The help text with the formats of the format table, each by its name and, where the name is
// not its one extension, its extensions: "PNM (pbm, pgm, ppm)". Lines stay within 100 columns.
std::string help_text() {
  std::string sentence = "Pictures: ";
  const auto& formats = velmora::registered_formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    const velmora::PictureFormat& f = formats[i];
    std::string item(f.short_name);
    std::string lower = item;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (f.extensions != lower) {
      std::string extensions(f.extensions);
      for (size_t at = 0; (at = extensions.find(';', at)) != std::string::npos; at += 2)
        extensions.replace(at, 1, ", ");
      item += " (" + extensions + ")";
    }
    sentence += (i == 0 ? "" : i + 1 == formats.size() ? " and " : ", ") + item;
  }
  sentence += ", chosen by the extension.";
  // Broken between words.
  std::string wrapped;
  size_t line = 0;
  for (size_t at = 0; at < sentence.size();) {
    size_t end = sentence.find(' ', at);
    if (end == std::string::npos) end = sentence.size();
    const std::string word = sentence.substr(at, end - at);
    if (line > 0 && line + 1 + word.size() > 80) {
      wrapped += '\n';
      line = 0;
    } else if (line > 0) {
      wrapped += ' ';
      ++line;
    }
    wrapped += word;
    line += word.size();
    at = end + 1;
  }
  std::string text = kHelp;
  const std::string marker = "{formats}";
  text.replace(text.find(marker), marker.size(), wrapped);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("velmora %s\n", VELMORA_VERSION);
    return 0;
  }
  TApplication app(argc, argv);
  Application->SetTitle("Velmora");
  velmora::toolkit::register_resource(
      "MAINICON", "ICO", std::vector<uint8_t>(kVelmoraIcon, kVelmoraIcon + sizeof kVelmoraIcon));
  Application->Initialize();
  Application->CreateForm(Form_main);
  // What Qt left of the command line (it takes its own options out of argv), as native bytes;
  // "--" ends the options.
  std::vector<std::string> paths;
  bool only_paths = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!only_paths && arg == "--") {
      only_paths = true;
      continue;
    }
    paths.push_back(arg);
  }
  // The kept state, when the Options ask for it; a folder or files given are opened instead of
  // the kept folder.
  velmora::explorer::restore_window_state(*Form_main, paths.empty());
  if (!paths.empty()) {
    const velmora::explorer::StartPaths start = velmora::explorer::start_paths(paths);
    for (const std::string& why : start.ignored) std::fprintf(stderr, "velmora: %s\n", why.c_str());
    velmora::explorer::open_start_paths(*Form_main, start);
  }
  Application->Run();
  velmora::explorer::save_window_state(*Form_main);
  return 0;
}
