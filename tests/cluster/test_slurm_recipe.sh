#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_slurm_recipe.sh VELMORA_BATCH README: the README's Slurm job-array recipe, run on a Slurm
# cluster of one node started here (slurm.conf.in beside this file, its own munge daemon, ports
# and folders). The recipe is taken from the README as it stands; only what belongs to a site is
# changed: 4 parts instead of 16, the share a folder of the test, the tool the build's, and a
# small output size. Over 200 files, one of them broken:
#   - every task of the array ends COMPLETED, the part holding the broken file too (status 1);
#   - part 2 submitted again alone is still part 2 of 4, and writes a report of its own;
#   - every input is written exactly once over the first four reports, and the retry writes the
#     same files as the first run of part 2;
#   - every report holds one record for each file of its part, as --dry-run lists them.
# Needs root (slurmd starts the jobs); exits 77 (skipped) otherwise. Without Slurm or munge it
# is skipped too, unless VELMORA_TEST_COMMAND is set (scripts/test.sh), where it fails.
set -euo pipefail
tool=$(realpath "${1:?usage: test_slurm_recipe.sh VELMORA_BATCH README}")
readme=$(realpath "${2:?usage: test_slurm_recipe.sh VELMORA_BATCH README}")
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "test_slurm_recipe.sh: needs root to start slurmd; skipped"
  exit 77
fi
for program in slurmctld slurmd sbatch scontrol sinfo munged; do
  if ! command -v "$program" >/dev/null && [ ! -x "/usr/sbin/$program" ]; then
    echo "test_slurm_recipe.sh: $program is missing (scripts/setup.sh installs slurm-wlm and munge)"
    if [ -n "${VELMORA_TEST_COMMAND:-}" ]; then exit 1; fi
    exit 77
  fi
done
PATH=$PATH:/usr/sbin

work=$(mktemp -d /tmp/velmora-slurm.XXXXXX)
chmod 755 "$work"
pids=()
stop_cluster() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
finish() {
  local status=$?
  stop_cluster
  if [ "$status" -ne 0 ]; then
    for log in slurmctld.log slurmd.log munge/munged.log; do
      [ -f "$work/cluster/$log" ] && { echo "---- $log (last lines)"; tail -n 20 "$work/cluster/$log"; }
    done
  fi
  rm -rf "$work"
}
trap finish EXIT

# ---- the cluster ----
cluster=$work/cluster
mkdir -p "$cluster/munge" "$cluster/state" "$cluster/spool"
chmod 711 "$cluster/munge"
head -c 1024 /dev/urandom >"$cluster/munge/key"
chmod 400 "$cluster/munge/key"
munged --foreground --force --socket="$cluster/munge/socket" --key-file="$cluster/munge/key" \
  --pid-file="$cluster/munge/pid" --log-file="$cluster/munge/munged.log" \
  --seed-file="$cluster/munge/seed" >>"$cluster/munge/munged.log" 2>&1 &
pids+=($!)

# Two free ports, chosen by the system.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')
host=$(hostname -s)
sed -e "s|@DIR@|$cluster|g" -e "s|@HOST@|$host|g" -e "s|@CTLD_PORT@|$ctld_port|g" \
  -e "s|@SLURMD_PORT@|$slurmd_port|g" -e "s|@CPUS@|4|g" "$here/slurm.conf.in" >"$cluster/slurm.conf"
export SLURM_CONF=$cluster/slurm.conf

for ((i = 0; i < 50; i++)); do [ -S "$cluster/munge/socket" ] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >/dev/null 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >/dev/null 2>&1 &
pids+=($!)
state=
for ((i = 0; i < 120; i++)); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || { echo "FAIL: the node did not come up (state '$state')"; exit 1; }

# ---- the recipe, from the README ----
recipe=$work/velmora.sbatch
awk '/^Slurm, a job array/ { found = 1 } found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' "$readme" >"$recipe"
grep -q -- '--shard "$part/$parts"' "$recipe" || { cat "$recipe"; echo "FAIL: no recipe found in the README"; exit 1; }
share=$work/shared
sed -i -e 's|^#SBATCH --array=1-16$|#SBATCH --array=1-4|' -e 's|^#SBATCH --cpus-per-task=4$|#SBATCH --cpus-per-task=1|' \
  -e 's|^parts=16$|parts=4|' -e "s|^cd /shared |cd $share |" -e "s|^velmora-batch |$tool |" \
  -e 's| -s 1600x1200 | -s 16x12 |' "$recipe"
for line in '#SBATCH --array=1-4' 'parts=4' "cd $share || exit 2" "$tool --files-from photos.list -0 --shard \"\$part/\$parts\" \\"; do
  grep -qxF -- "$line" "$recipe" || { cat "$recipe"; echo "FAIL: the recipe has no line '$line'"; exit 1; }
done

# 200 small pictures in a few folders, one of them broken (its header promises more than it has).
mkdir -p "$share"
(cd "$share" && python3 - <<'PY'
import os
for i in range(200):
    folder = "photos/set%d" % (i % 5)
    os.makedirs(folder, exist_ok=True)
    w, h = 8 + i % 7, 6 + i % 5
    data = b"P6\n%d %d\n255\n" % (w, h) + bytes((i * 13 + k) % 256 for k in range(w * h * 3))
    if i == 117:
        data = data[:20]
    with open("%s/p%03d.ppm" % (folder, i), "wb") as f:
        f.write(data)
PY
find photos -name '*.ppm' -print0 | sort -z >photos.list)

submit() {  # submit [SBATCH OPTIONS...]: the job's id, after it has ended
  local out
  out=$(cd "$share" && sbatch --parsable --wait --output="$work/slurm-%A_%a.out" "$@" "$recipe") ||
    { echo "FAIL: sbatch $* ended with status $?: $out"; cat "$work"/slurm-*.out 2>/dev/null; exit 1; }
  echo "${out%%;*}"
}
task_states() {  # task_states JOB: "TASK STATE EXIT" a line
  scontrol -o show job "$1" | sed -E 's/.*ArrayTaskId=([0-9]+) .*JobState=([A-Z_]+) .*ExitCode=([0-9:]+).*/\1 \2 \3/' | sort -n
}

job=$(submit)
states=$(task_states "$job")
expected=$(printf '%s COMPLETED 0:0\n' 1 2 3 4)
[ "$states" = "$expected" ] || { echo "FAIL: the array's tasks ended as:"; echo "$states"; exit 1; }
retry=$(submit --array=2)
states=$(task_states "$retry")
[ "$states" = "2 COMPLETED 0:0" ] || { echo "FAIL: the retried part ended as: $states"; exit 1; }

# ---- what the parts wrote ----
# The files of each part, as the tool itself splits the list.
for k in 1 2 3 4; do
  (cd "$share" && "$tool" --files-from photos.list -0 --shard "$k/4" -s 16x12 -o small --dry-run --json) \
    >"$work/planned-$k.jsonl" || [ $? -le 1 ]
done
python3 - "$share" "$work" "$job" "$retry" <<'PY'
import json, os, sys
share, work, job, retry = sys.argv[1:]
failures = []
def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]
with open(os.path.join(share, "photos.list"), "rb") as f:
    inputs = sorted(n.decode() for n in f.read().split(b"\0") if n)
reports = sorted(os.listdir(os.path.join(share, "reports")))
# Array tasks get job ids of their own, the retry's later than the first run's.
by_part = {}
for name in reports:
    part = int(name.split(".")[0][len("part-"):])
    by_part.setdefault(part, []).append(name)
if sorted(by_part) != [1, 2, 3, 4] or [len(by_part[k]) for k in (1, 2, 3, 4)] != [1, 2, 1, 1]:
    failures.append("reports: %s (one per part and attempt expected, two for part 2)" % reports)
written = {}
for k, names in sorted(by_part.items()):
    planned = sorted(r["input"] for r in records(os.path.join(work, "planned-%d.jsonl" % k)))
    for name in names:
        got = records(os.path.join(share, "reports", name))
        if sorted(r["input"] for r in got) != planned:
            failures.append("%s holds %d records for the %d files of part %d" % (name, len(got), len(planned), k))
        for r in got:
            if r["status"] == "written":
                written.setdefault(r["input"], set()).add(name)
            elif not (r["input"].endswith("p117.ppm") and r["status"] == "not-loaded"):
                failures.append("%s: %s %s" % (name, r["input"], r["status"]))
job_of = lambda name: int(name.split(".job-")[1].split(".")[0])
first_names = {min(names, key=job_of) for names in by_part.values()}
once = {}
for name in first_names:
    for r in records(os.path.join(share, "reports", name)):
        once[r["input"]] = once.get(r["input"], 0) + 1
if sorted(once) != inputs or set(once.values()) != {1}:
    failures.append("the first run's reports do not name every input exactly once")
ok = [i for i in inputs if not i.endswith("p117.ppm")]
if sorted(written) != ok:
    failures.append("%d inputs written, %d expected" % (len(written), len(ok)))
outputs = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(share, "small")) for f in fs)
if len(outputs) != len(ok):
    failures.append("the output folder holds %d files for %d inputs" % (len(outputs), len(ok)))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PY
echo "test_slurm_recipe.sh: 4 parts and a retried one wrote every input exactly once, each report whole"
