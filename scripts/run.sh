#!/usr/bin/env bash
# Sets up, builds and starts Velmora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
if [ -x build/release/app/velmora ]; then
  exec build/release/app/velmora "$@"
fi
# Until the windows exist: load a sample picture as the program does and describe the result.
sample=build/release/sample.ppm
printf 'P3\n2 1\n255\n255 0 0 0 0 255\n' > "$sample"
build/release/tools/velmora-dump "$sample" build/release/sample.pam
head -c 64 build/release/sample.pam | head -n 7
