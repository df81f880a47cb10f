# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUTPUT, a header holding the bytes of INPUT as the array kVelmoraIcon.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from velmora.ico at build time.\n#pragma once\n#include <cstdint>\ninline constexpr uint8_t kVelmoraIcon[] = {${bytes}};\n")
