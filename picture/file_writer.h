// SPDX-License-Identifier: GPL-3.0-or-later
// The safe writer: a file replaced completely or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora {

// Writes BYTES to a new temporary file in PATH's folder, flushes it to disk and renames it over
// PATH. On any failure PATH is as it was (or still absent) and no temporary file remains.
// The temporary file has no name until it is complete (O_TMPFILE), so a process killed while
// writing leaves nothing; where the file system has no such files it is named ".NAME.velmora-"
// and a random suffix, and locked while it is written. The first write of a process into a
// folder removes the named temporary files there that no writer holds (left by a process that
// was killed).
// Throws EFCreateError ("Unable to create file "PATH"") when PATH is a read-only file or the
// temporary file cannot be created or renamed into place, EWriteError ("Error while saving
// bitmap.") when the file takes fewer bytes than given or cannot be flushed. Either carries the
// system's reason (Exception::reason(), for example "No space left on device").
void write_file_replacing(const std::string& path, std::span<const uint8_t> bytes);

// The same for a name that must still be free: when anything has that name by the time the file
// is complete, it stays as it is, the temporary file is removed, and EFCreateError is thrown with
// the reason "File exists".
void write_new_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace velmora
