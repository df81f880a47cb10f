#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench_run_memory.sh [REFERENCE_BATCH [BATCH]]: the peak memory and wall time of one run of
# `velmora-batch -j 8 -s 640x480` over eight small PNG files of 256 megapixels each (16000 x 16000,
# one colour), for BATCH (default: the release build's velmora-batch) beside REFERENCE_BATCH (for
# example a build of an older commit; omitted: BATCH alone). BATCH runs with its default memory
# budget and with --max-memory 2500; a run whose budget is its own holds at most about that much
# whatever -j says. Each figure is the median of 3 runs, every run held to an address space of
# VELMORA_BENCH_AS_GB (default 12).
set -euo pipefail
cd "$(dirname "$0")/.."
reference=${1:-}
batch=${2:-build/release/batch/velmora-batch}
as_gb=${VELMORA_BENCH_AS_GB:-12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/in" <<'EOF'
import os, struct, sys, zlib
out = sys.argv[1]
os.makedirs(out)
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
w = h = 16000
row = b"\x00" + b"\x50\x80\xb0" * w
z = zlib.compressobj(9)
idat = b"".join(z.compress(row) for _ in range(h)) + z.flush()
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", idat) + chunk(b"IEND", b""))
for i in range(8):
    with open(os.path.join(out, "big%d.png" % i), "wb") as f:
        f.write(png)
EOF

# "PEAK_MB WALL_S" of the median run of TOOL with ARGS.
measure() {
  local tool=$1
  shift
  for run in 1 2 3; do
    rm -rf "$work/out"
    /usr/bin/time -f "%M %e" -o "$work/time" \
      prlimit --as=$((as_gb * 1000000000)) "$tool" -j 8 -s 640x480 -o "$work/out" "$@" \
      "$work"/in/*.png >/dev/null 2>"$work/err" || true
    local written
    written=$(ls "$work/out" 2>/dev/null | wc -l)
    echo "$(awk '{printf "%d %s\n", $1 / 1000, $2}' "$work/time") $written"
  done | sort -n | sed -n 2p
}

report() {
  local name=$1
  shift
  read -r peak wall written < <(measure "$@")
  printf '%-34s peak %6d MB  wall %6.2f s  %d of 8 written\n' "$name" "$peak" "$wall" "$written"
}

[ -n "$reference" ] && report "reference" "$reference"
report "this, default budget" "$batch"
report "this, --max-memory 2500" "$batch" --max-memory 2500
