#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# build.sh NAME [cmake options...]: configures and builds build/NAME with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
launcher=()
# ccache, when present, lets several checkouts share what they compiled.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$name" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "build/$name"
