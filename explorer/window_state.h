// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs when its setting "Remember the folder, window size and
// target" is on (off by default: then nothing is read or kept, and every start is the designed
// one): the folder listed, the window's size, the two splitters' widths and the target size, in
// the [state] group of the settings file.
#pragma once

class TForm_main;

namespace velmora::explorer {

// Keeps WINDOW's state in the settings file when its settings ask for it, and forgets a kept
// state when they do not.
void save_window_state(const TForm_main& window);

// Gives WINDOW the kept state when its settings ask for it: its size, its splitters and the
// target at once, and, when WITH_FOLDER, the folder opened as `velmora FOLDER` opens it. A kept
// folder that is gone is passed over. Before the window is shown.
void restore_window_state(TForm_main& window, bool with_folder);

}  // namespace velmora::explorer
