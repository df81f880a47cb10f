#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_file_manager_action.sh ACTION HELPER BATCH DATA: runs the Exec line of the Nemo action
# ACTION as Nemo does, on a selection of two pictures, with HELPER in place of the installed
# helper, BATCH as velmora-batch and the shipped presets under DATA; notify-send is a stand-in
# that records what it is told. Then once more with a damaged picture among the selection.
set -euo pipefail
action=$1 helper=$2 batch=$3 data=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/photos" "$work/config"
cat >"$work/bin/notify-send" <<'EOS'
#!/bin/sh
printf '%s\n' "$*" >>"$NOTIFIED"
EOS
chmod +x "$work/bin/notify-send"
export PATH="$work/bin:$PATH" NOTIFIED="$work/notified" VELMORA_BATCH="$batch"
export XDG_DATA_DIRS="$data" XDG_CONFIG_HOME="$work/config"

python3 - "$work/photos" <<'EOS'
import sys
for name, (w, h) in {"wide photo.ppm": (2400, 1200), "tall.ppm": (300, 600)}.items():
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes((x * 7) % 256 for x in range(w * h * 3)))
EOS

fail() { echo "FAIL: $*" >&2; exit 1; }
# Nemo's %F: every selected file as its own word.
exec_line=$(sed -n 's/^Exec=//p' "$action")
read -r -a words <<<"$exec_line"
[[ ${words[-1]} == %F ]] || fail "the action does not end with %F: $exec_line"
run_action() {
  "$helper" "${words[@]:1:${#words[@]}-2}" "$@"
}

run_action "$work/photos/wide photo.ppm" "$work/photos/tall.ppm" || fail "the action failed"
outputs=("$work/photos/web"/*)
[[ ${#outputs[@]} == 2 ]] || fail "expected two outputs, got: ${outputs[*]}"
for f in "${outputs[@]}"; do
  [[ $(head -c 4 "$f") == RIFF && $(head -c 12 "$f" | tail -c 4) == WEBP ]] || fail "$f is no WebP file"
done
grep -q "Resized with Velmora" "$NOTIFIED" || fail "no notification: $(cat "$NOTIFIED" 2>/dev/null)"
grep -q "into $work/photos/web" "$NOTIFIED" || fail "the notification names no folder"

# A picture that cannot be read: the others are written, and the notification says so.
printf 'P6\n9' >"$work/photos/broken.ppm"
: >"$NOTIFIED"
if run_action "$work/photos/broken.ppm" "$work/photos/tall.ppm" 2>/dev/null; then
  fail "a damaged picture was reported as success"
fi
grep -q "critical Velmora: not everything was resized" "$NOTIFIED" || fail "no failure notice: $(cat "$NOTIFIED")"
grep -q "broken.ppm" "$NOTIFIED" || fail "the notice does not name the file"
echo "ok"
