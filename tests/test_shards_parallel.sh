#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_shards_parallel.sh VELMORA_BATCH: the "Many machines" recipe of the README on this
# machine. GNU parallel runs three parts of one list at once through its --sshlogin machinery
# (":" is this machine), each part one velmora-batch --shard K/3 reading the same list that
# find -print0 wrote, all writing into one folder. Then every file of the list must have been
# written exactly once (by the JSON records of the three parts together), and the folder must
# hold exactly one JPEG file per input. The names include a space, a newline, a leading "-"
# and bytes that are not UTF-8, which the records give back through their Latin-1 form.
# Exits 77 (skipped) when GNU parallel is missing.
set -euo pipefail
tool=$(realpath "${1:?usage: test_shards_parallel.sh VELMORA_BATCH}")
command -v parallel >/dev/null || { echo "GNU parallel is missing (scripts/setup.sh installs it): skipped"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "python3 is missing: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 60 small pictures in a few folders; every file name is unique, as one output folder needs.
/usr/bin/python3 - <<'PY'
import os
odd = [b"two\nlines", b"with space", b"-dash", b"caf\xe9", b"\xe2\x82\xac-sign"]
for i in range(60):
    folder = b"in/set %d" % (i % 4)
    os.makedirs(folder, exist_ok=True)
    stem = odd[i] if i < len(odd) else b"p%02d" % i
    w, h = 4 + i % 5, 3 + i % 3
    with open(folder + b"/" + stem + b".ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes((i * 7 + k) % 256 for k in range(w * h * 3)))
PY
find in -type f -print0 >list

parallel --will-cite --sshlogin 3/: --workdir . \
  "$tool" --files-from list -0 --shard {}/3 -s 16x12 -o out --json -j 1 '>' part.{}.json \
  ::: 1 2 3

/usr/bin/python3 - <<'PY'
import collections, json, os, sys
listed = [n for n in open("list", "rb").read().split(b"\0") if n]

def jpeg_name(path):
    """The output's name of a PPM input: its stem with the JPEG's extension."""
    return os.path.splitext(os.path.basename(path))[0] + b".jpg"

def name_bytes(record, key):
    text = record[key]
    return text.encode("latin-1") if record.get(key + "_latin1") else text.encode("utf-8")

written = collections.Counter()
parts = {}
for k in (1, 2, 3):
    records = [json.loads(line) for line in open("part.%d.json" % k, "rb")]
    parts[k] = len(records)
    for r in records:
        if r["status"] != "written" or r["format"] != "JPEG" or (r["width"], r["height"]) != (16, 12):
            sys.exit("FAIL: part %d: %r" % (k, r))
        inp = name_bytes(r, "input")
        if name_bytes(r, "output") != b"out/" + jpeg_name(inp):
            sys.exit("FAIL: part %d: output %r of %r" % (k, r["output"], inp))
        written[inp] += 1

failures = []
if set(written) != set(listed):
    failures.append("inputs not written: %r; written but not listed: %r"
                    % (sorted(set(listed) - set(written)), sorted(set(written) - set(listed))))
twice = [n for n, c in written.items() if c != 1]
if twice:
    failures.append("written more than once: %r" % twice)
if min(parts.values()) == 0:
    failures.append("a part had no file: %r" % parts)
outputs = sorted(os.listdir(b"out"))
if outputs != sorted(jpeg_name(n) for n in listed):
    failures.append("the folder holds %r" % outputs)
for name in outputs:
    with open(b"out/" + name, "rb") as f:
        if f.read(3) != b"\xff\xd8\xff":
            failures.append("%r is no JPEG file" % name)
if failures:
    sys.exit("FAIL: " + "\nFAIL: ".join(failures))
print("%d files, parts of %s files, each written exactly once" % (len(listed), "/".join(str(parts[k]) for k in (1, 2, 3))))
PY
