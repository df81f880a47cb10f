// SPDX-License-Identifier: GPL-3.0-or-later
// The window opened from outside: `velmora FOLDER` or `velmora FILE...`, as a file manager's
// "Open with" passes them. The folder is shown in the tree and the list, and the files are
// selected in it with the first one previewed, as if the user had clicked them. Without
// arguments nothing here runs, and the window starts as it always did.
#pragma once

#include <string>
#include <vector>

class TForm_main;

namespace velmora::explorer {

struct StartPaths {
  std::string folder;              // absolute, as a file manager shows it; empty: none
  std::vector<std::string> names;  // the files to select in it, in the order given
  // Arguments that were left out, each with its reason ("a.png: no such file or folder").
  std::vector<std::string> ignored;
};

// What ARGS (native paths, relative to the current folder) ask the window to open: a folder
// given alone; otherwise the folder of the first file, with every file given that lies in it
// (files in other folders, folders among files and names that are not there are ignored).
StartPaths start_paths(const std::vector<std::string>& args);

// Opens START in WINDOW: the tree expanded down to the folder and the folder chosen there (a
// folder the tree does not show, such as a hidden one, goes straight to the list), then, once
// listed, the files selected, the first one last so that it is the one previewed.
void open_start_paths(TForm_main& window, const StartPaths& start);

}  // namespace velmora::explorer
