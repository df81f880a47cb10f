// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/preset_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velmora::presets {
namespace {

// A preset is a few lines; a file far larger than any preset is not one.
constexpr size_t kMaxPresetBytes = 64 * 1024;

// Strips spaces and tabs from the front, and spaces, tabs and '\r' from the back, so a line ending
// in "\r\n" reads the same as one ending in "\n"; a '\r' at the front is kept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// An option word is lower-case letters, digits and '-' only, so "shrink-only" passes while "Fit",
// "fit_to" and the empty key left by a line such as "= x" are refused.
bool is_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// An unset variable and one set to the empty string both give FALLBACK.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string home() { return env_or("HOME", "/"); }

std::string file_name(std::string_view name) {
  return std::string(name) + std::string(kPresetExtension);
}

// stat follows symbolic links, so a link to a regular file counts; a directory, a missing path or
// a failed stat gives false.
bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace {
// "WHERE:LINE: REASON", or "WHERE: REASON" for the file as a whole.
std::string error_text(std::string where, int line, const std::string& reason) {
  if (line > 0) where.append(1, ':').append(std::to_string(line));
  return where.append(": ").append(reason);
}
}  // namespace

// what() carries the formatted "WHERE:LINE: REASON", while reason() keeps the bare reason for
// callers that place it themselves.
PresetError::PresetError(std::string where, int line, const std::string& reason)
    : std::runtime_error(error_text(std::move(where), line, reason)),
      line_(line),
      reason_(reason) {}

std::vector<PresetEntry> parse_preset_text(std::string_view text, const std::string& where) {
  // Both checks run on the whole text before any line is split: exactly kMaxPresetBytes is
  // accepted and one byte more is refused, and any NUL byte marks binary data.
  if (text.size() > kMaxPresetBytes) throw PresetError(where, 0, "too large for a preset");
  if (text.find('\0') != std::string_view::npos) throw PresetError(where, 0, "not a text file");
  std::vector<PresetEntry> entries;
  bool version_seen = false;
  int number = 0;
  // Blank and comment lines still advance the counter, so reported numbers match the file's own
  // lines; a last line without '\n' is still read, and a trailing '\n' adds no extra line.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    PresetEntry e;
    e.line = number;
    // With no '=', substr(0, npos) makes the whole line the key and has_value stays false; "fit =
    // 1920x1920" gives key "fit" and value "1920x1920", while "fit =" gives has_value true with an
    // empty value.
    const size_t eq = line.find('=');
    e.key = std::string(trim(line.substr(0, eq)));
    if (eq != std::string_view::npos) {
      e.value = std::string(trim(line.substr(eq + 1)));
      e.has_value = true;
    }
    if (!is_word(e.key)) {
      throw PresetError(where, number, "not \"word\" or \"word = value\"");
    }
    if (e.key == "version") {
      int v = 0;
      // from_chars must consume the whole value, so "1x", "+1" and an empty value fail, an
      // out-of-range number sets ec, a bare "version" fails on has_value, and v < 1 rejects 0.
      auto [p, ec] = std::from_chars(e.value.data(), e.value.data() + e.value.size(), v);
      if (!e.has_value || ec != std::errc() || p != e.value.data() + e.value.size() || v < 1) {
        throw PresetError(where, number, "the version is not a number from 1");
      }
      // This check comes before the ordering check, so a too-new version is reported as such even
      // when it is misplaced.
      if (v > kPresetVersion) {
        throw PresetError(where, number,
                          "version " + e.value + " is newer than this program reads (" +
                              std::to_string(kPresetVersion) + ")");
      }
      // The version must be the first setting line and appear only once; comments and blank lines
      // may precede it.
      if (version_seen || !entries.empty()) {
        throw PresetError(where, number, "the version goes once, before the settings");
      }
      version_seen = true;
      continue;
    }
    // A linear search over earlier entries, which is bounded by the 64 KiB limit; the message
    // cites the first occurrence's line.
    for (const PresetEntry& before : entries) {
      if (before.key == e.key) {
        throw PresetError(where, number,
                          "'" + e.key + "' given again (first on line " +
                              std::to_string(before.line) + ")");
      }
    }
    entries.push_back(std::move(e));
  }
  // Also reached by empty or comment-only text.
  if (!version_seen) throw PresetError(where, 0, "no version line (version = 1)");
  return entries;
}

// A bare word is written for has_value false and "key = value" otherwise, the form
// parse_preset_text splits and trims back.
std::string preset_text(const std::vector<PresetEntry>& entries) {
  std::string text = "# Velmora preset: velmora-batch's long options, one a line\n";
  text += "version = " + std::to_string(kPresetVersion) + "\n";
  for (const PresetEntry& e : entries) {
    text += e.key;
    if (e.has_value) text += " = " + e.value;
    text += "\n";
  }
  return text;
}

std::string preset_name_error(std::string_view name) {
  if (name.empty()) return "the preset's name is empty";
  // The length is counted in bytes, and since only ASCII is allowed afterwards that equals
  // characters.
  if (name.size() > 64) return "a preset's name has at most 64 characters";
  // Refusing a leading '.' also refuses "." and "..", and the hidden temporary names save_preset
  // makes can never pass as presets.
  if (name.front() == '.') return "a preset's name does not start with '.'";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return "a preset's name holds only letters, digits, '-', '_' and '.'";
  }
  return {};
}

std::string user_preset_dir() {
  return env_or("XDG_CONFIG_HOME", home() + "/.config") + "/velmora/presets";
}

std::vector<std::string> system_preset_dirs() {
  std::vector<std::string> dirs;
  // An unset or empty XDG_DATA_DIRS falls back to the two standard folders.
  std::string_view data = std::getenv("XDG_DATA_DIRS") && *std::getenv("XDG_DATA_DIRS")
                              ? std::string_view(std::getenv("XDG_DATA_DIRS"))
                              : std::string_view("/usr/local/share:/usr/share");
  while (!data.empty()) {
    const size_t colon = data.find(':');
    std::string_view dir = data.substr(0, colon);
    data = colon == std::string_view::npos ? std::string_view() : data.substr(colon + 1);
    // Empty pieces (from "::" or a trailing ':') and relative ones are dropped:
    // "/opt/share::rel:/usr/share" yields two folders.
    if (!dir.empty() && dir.front() == '/') dirs.push_back(std::string(dir) + "/velmora/presets");
  }
#ifdef VELMORA_PRESET_DATA_DIR
  // Appended only when absent, so this folder is searched last and never twice.
  if (std::find(dirs.begin(), dirs.end(), VELMORA_PRESET_DATA_DIR) == dirs.end()) {
    dirs.push_back(VELMORA_PRESET_DATA_DIR);
  }
#endif
  return dirs;
}

std::vector<PresetInfo> list_presets() {
  std::map<std::string, PresetInfo> found;
  // A folder that cannot be opened sets ec and gives an end iterator, so a missing folder is
  // simply empty.
  auto scan = [&](const std::string& dir, bool system) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      // A file named just ".preset" would have an empty stem and is skipped.
      if (name.size() <= kPresetExtension.size() ||
          !name.ends_with(kPresetExtension)) {
        continue;
      }
      const std::string stem = name.substr(0, name.size() - kPresetExtension.size());
      // found.count keeps the first folder's file: the user folder is scanned before the system
      // ones, and earlier system folders before later ones.
      if (!preset_name_error(stem).empty() || found.count(stem)) continue;
      const std::string path = entry.path().string();
      // The type is checked only after the name passes, so a directory called "x.preset" is left
      // out.
      if (!is_regular(path)) continue;
      found[stem] = PresetInfo{stem, path, system};
    }
  };
  scan(user_preset_dir(), false);
  for (const std::string& dir : system_preset_dirs()) scan(dir, true);
  std::vector<PresetInfo> list;
  // The map iterates in byte order, so the list is sorted with upper-case names before lower-case
  // ones.
  for (auto& [name, info] : found) list.push_back(std::move(info));
  return list;
}

// Searches in the same order as list_presets, so the file found is the one listed under that name.
std::string find_preset(std::string_view name) {
  if (std::string error = preset_name_error(name); !error.empty()) {
    throw PresetError("preset '" + std::string(name) + "'", 0, error);
  }
  const std::string user = user_preset_dir() + "/" + file_name(name);
  if (is_regular(user)) return user;
  for (const std::string& dir : system_preset_dirs()) {
    const std::string path = dir + "/" + file_name(name);
    if (is_regular(path)) return path;
  }
  return {};
}

std::vector<PresetEntry> read_preset(std::string_view name) {
  const std::string path = find_preset(name);
  if (path.empty()) {
    throw PresetError("preset '" + std::string(name) + "'", 0,
                      "no such preset (velmora-batch --list-presets lists them)");
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    // Reading up to one byte past the limit lets parse_preset_text refuse an oversized file
    // without reading all of it; gcount trims the buffer to what was actually read.
    text.resize(kMaxPresetBytes + 1);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
  }
  // A short file sets eofbit along with failbit and is fine; a failed open or a read error leaves
  // eofbit clear and is reported.
  if (!in && !in.eof()) throw PresetError(path, 0, "cannot be read");
  return parse_preset_text(text, path);
}

std::string save_preset(std::string_view name, const std::vector<PresetEntry>& entries) {
  // Checking the name first keeps the path inside the user folder, since '/' and a leading '.' are
  // refused.
  if (std::string error = preset_name_error(name); !error.empty()) {
    throw PresetError("preset '" + std::string(name) + "'", 0, error);
  }
  const std::string dir = user_preset_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + "/" + file_name(name);
  // The create_directories error is raised only once the path exists, so the message names the
  // preset's file.
  if (ec) throw PresetError(path, 0, ec.message());
  // The temporary file sits in the same folder, so rename replaces the old preset in one step;
  // mkstemp overwrites the XXXXXX in temp itself.
  std::string temp = dir + "/." + file_name(name) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw PresetError(path, 0, std::strerror(errno));
  const std::string text = preset_text(entries);
  size_t done = 0;
  int error = 0;
  // Partial writes are continued and EINTR is retried; a write of 0 bytes is reported as EIO so
  // the loop cannot spin.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  // fsync runs before the rename, so the new name never points at content not yet on disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Readable by others, as a configuration file is; mkstemp makes it private.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  // close is always called to release the descriptor, but its error is kept only when nothing
  // failed before it.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and an existing preset of that name stays as it
  // was.
  if (error != 0) {
    ::unlink(temp.c_str());
    throw PresetError(path, 0, std::strerror(error));
  }
  return path;
}

bool remove_preset(std::string_view name) {
  // An invalid name returns false without touching the file system.
  if (!preset_name_error(name).empty()) return false;
  const std::string path = user_preset_dir() + "/" + file_name(name);
  // Only the user folder is touched; unlink failing for any reason, not only a missing file, gives
  // false.
  return ::unlink(path.c_str()) == 0;
}

}  // namespace velmora::presets
