// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/window_state.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QSettings>

#include "explorer/options.h"
#include "explorer/start_paths.h"
#include "explorer/unit1.h"

namespace velmora::explorer {
namespace {

constexpr char kGroup[] = "state";
// Sizes kept are believed up to this; a file edited by hand cannot make a window of any size.
constexpr int kMaxKept = 100000;

int kept_number(const QSettings& file, const char* key, int lo) {
  bool ok = false;
  const int v = file.value(QString(kGroup) + "/" + key).toInt(&ok);
  return ok && v >= lo && v <= kMaxKept ? v : -1;
}

}  // namespace

void save_window_state(const TForm_main& window) {
  QSettings file(settings_file_path(), QSettings::IniFormat);
  // With the setting off, the file is not even touched unless it holds a state to forget.
  if (!window.settings().remember_window && !file.childGroups().contains(kGroup)) return;
  file.remove(kGroup);
  if (window.settings().remember_window) {
    file.beginGroup(kGroup);
    // The folder as native bytes, so that a name that is not UTF-8 comes back the same.
    file.setValue("folder", QByteArray::fromStdString(window.ShellListView1->Root()).toBase64());
    file.setValue("width", window.width());
    file.setValue("height", window.height());
    file.setValue("splitter1", window.Splitter1->width());
    file.setValue("splitter2", window.Splitter2->width());
    file.setValue("target_width", window.target_width_value());
    file.setValue("target_height", window.target_height_value());
    file.endGroup();
  }
  file.sync();
}

void restore_window_state(TForm_main& window, bool with_folder) {
  if (!window.settings().remember_window) return;
  QSettings file(settings_file_path(), QSettings::IniFormat);
  const int w = kept_number(file, "width", 1), h = kept_number(file, "height", 1);
  if (w > 0 && h > 0) window.resize(w, h);
  const int s1 = kept_number(file, "splitter1", 1), s2 = kept_number(file, "splitter2", 1);
  if (s1 > 0) window.Splitter1->set_width(s1);
  if (s2 > 0) window.Splitter2->set_width(s2);
  const int tw = kept_number(file, "target_width", 0), th = kept_number(file, "target_height", 0);
  if (tw >= 0 && th >= 0) window.set_size(tw, th);
  if (with_folder) {
    const std::string folder =
        QByteArray::fromBase64(file.value(QString(kGroup) + "/folder").toByteArray()).toStdString();
    struct stat st;
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      open_start_paths(window, start_paths({folder}));
    }
  }
  window.arrange_panes();
}

}  // namespace velmora::explorer
