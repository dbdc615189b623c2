#!/usr/bin/env bash
# vistrel-batch as a Slurm job array on a single-node cluster of its own: munge with a fresh
# key and slurmctld/slurmd with a minimal slurm.conf, all in a private folder, started here and
# stopped at the end. The array of examples/slurm/vistrel-array.sbatch (4 tasks over 40 photos)
# must write the bytes of one local run; one task is cancelled mid-run with scancel, and the
# array submitted again (with --skip-existing, as the example always runs) completes the set.
# The reports of both runs must show which files each run wrote and skipped.
#
# usage: slurm_array_test.sh VISTREL_BATCH SOURCE_DIR
# Exits 77 (skipped) when Slurm, munge or a tool it needs is not installed.
set -euo pipefail

batch=$(realpath "$1")
src=$(realpath "$2")
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in munged mungekey slurmctld slurmd sbatch squeue scancel convert python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs slurm-wlm and munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vx_slurm.XXXXXX")
# munge's socket path must fit a Unix socket's 108 bytes.
if [ ${#work} -gt 80 ]; then rmdir "$work"; work=$(mktemp -d /tmp/vx_slurm.XXXXXX); fi
chmod 700 "$work"
pids=()
cleanup() {
  # Only the daemons this script started, by their ids; then their folder.
  if [ -n "${SLURM_CONF:-}" ]; then scancel --quiet --full --name vistrel 2>/dev/null || true; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
started=$(date +%s)

# munge, with a key of its own and its socket in the private folder.
mungekey --create --keyfile="$work/munge.key"
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.sock" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed" \
  >"$work/munged.out" 2>&1 &
pids+=($!)

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
host=$(hostname -s)
user=$(id -un)
mkdir -p "$work/state" "$work/spool"
: >"$work/plugstack.conf"
cat >"$work/slurm.conf" <<EOF
ClusterName=vxtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
AuthType=auth/munge
AuthInfo=socket=$work/munge.sock
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 RealMemory=2000 State=UNKNOWN
PartitionName=vx Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"
# The jobs inherit this environment; nothing of a surrounding allocation may leak into them.
for v in $(env | sed -n 's/^\(SLURM_[A-Z_]*\)=.*/\1/p'); do [ "$v" = SLURM_CONF ] || unset "$v"; done
for _ in $(seq 50); do [ -S "$work/munge.sock" ] && break; sleep 0.1; done
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
sleep 1
slurmd -D -f "$SLURM_CONF" >"$work/slurmd.out" 2>&1 &
pids+=($!)
idle=""
for _ in $(seq 100); do
  idle=$(sinfo -h -o '%t' 2>/dev/null || true)
  [ "$idle" = idle ] && break
  sleep 0.2
done
if [ "$idle" != idle ]; then
  tail -n 20 "$work"/*.out "$work"/*.log 2>/dev/null || true
  skip "the Slurm daemons did not come up here (node state '$idle'; their logs are above)"
fi
echo "cluster up after $(($(date +%s) - started)) s"

# 40 photos of 1600 x 1200, some names with spaces, in a list written by find -print0.
mkdir -p "$work/photos"
seq 0 39 | xargs -P 8 -I{} sh -c 'n={}; case $((n % 4)) in 1) s=" with space";; *) s="";; esac;
  convert -seed "$n" -size 1600x1200 plasma:fractal -blur 0x2 "$0/photos/photo $n$s.jpg"' "$work"
(cd "$work" && find photos -type f -print0 | sort -z >photos.list)
options="-f autoenhance2 -f contrast=2 -q 90 -j 1 --threads 1"

# The reference: one local run over the whole list.
(cd "$work" && "$batch" $options --files-from photos.list -0 -d reference --quiet)
[ "$(ls "$work/reference" | wc -l)" = 40 ] || { echo "FAIL: the local run wrote $(ls "$work/reference" | wc -l) of 40"; exit 1; }

mkdir -p "$work/bin"
ln -s "$batch" "$work/bin/vistrel-batch"
submit() {
  (cd "$work" && PATH="$work/bin:$PATH" LIST=photos.list OUT=enhanced REPORTS=reports VISTREL_OPTIONS="$options" \
    sbatch --parsable --array=0-3 --cpus-per-task=1 --mem=200M --output="$work/task-%A_%a.log" "$src/examples/slurm/vistrel-array.sbatch")
}
wait_job() {
  for _ in $(seq 1200); do
    [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
    sleep 0.25
  done
  echo "FAIL: job $1 still queued or running after 300 s"; squeue; exit 1
}

first=$(submit)
echo "first array: job $first"
# Task 2 is cancelled once it has reported its first file.
for _ in $(seq 1200); do
  [ -s "$work/reports/${first}_2.jsonl" ] && break
  sleep 0.1
done
[ -s "$work/reports/${first}_2.jsonl" ] || { echo "FAIL: task 2 reported nothing"; cat "$work"/task-*.log; exit 1; }
scancel "${first}_2"
wait_job "$first"
after_first=$(ls "$work/enhanced" | wc -l)
echo "after the first array, with task 2 cancelled: $after_first of 40 written"
[ "$after_first" -lt 40 ] || { echo "FAIL: the cancelled task finished its part before the cancel"; exit 1; }

second=$(submit)
echo "second array: job $second"
wait_job "$second"

fail=0
for f in "$work"/reference/*; do
  name=$(basename "$f")
  if ! cmp -s "$f" "$work/enhanced/$name"; then echo "FAIL: $name differs from the local run or is missing"; fail=1; fi
done
[ "$(ls -A "$work/enhanced" | wc -l)" = 40 ] || { echo "FAIL: $(ls -A "$work/enhanced" | wc -l) files in the output folder"; fail=1; }
grep -h . "$work"/task-"$first"_2.log | sed 's/^/task 2 of the first array: /' | tail -n 3

# What each run wrote and skipped, task by task; every report line is complete JSON.
python3 - "$work/reports" "$first" "$second" <<'EOF' || fail=1
import json, os, sys
reports, first, second = sys.argv[1:]
def read(job, task):
    path = os.path.join(reports, f"{job}_{task}.jsonl")
    entries = [json.loads(line) for line in open(path, encoding="utf-8")]
    return {e["input"]: e["status"] for e in entries}
ok = True
seen = set()
for task in range(4):
    a, b = read(first, task), read(second, task)
    wrote1 = {n for n, s in a.items() if s == "written"}
    wrote2 = {n for n, s in b.items() if s == "written"}
    skipped2 = {n for n, s in b.items() if s == "skipped"}
    failed = {n for r in (a, b) for n, s in r.items() if s == "failed" and n not in wrote1 | wrote2}
    print(f"task {task}: first run wrote {len(wrote1)}, second run skipped {len(skipped2)} and wrote {len(wrote2)}"
          + (f", {len(failed)} failed" if failed else ""))
    ok &= skipped2 == wrote1 and not (wrote1 & wrote2) and not failed
    ok &= set(b) == wrote1 | wrote2
    if task == 2:
        ok &= len(wrote2) > 0
    else:
        ok &= len(wrote2) == 0
    ok &= not (seen & set(b))
    seen |= set(b)
ok &= len(seen) == 40
print("reports: " + ("consistent" if ok else "INCONSISTENT"))
sys.exit(0 if ok else 1)
EOF

echo "took $(($(date +%s) - started)) s"
if [ "$fail" != 0 ]; then
  tail -n 5 "$work"/task-*.log
  exit 1
fi
echo "PASS: 4 tasks over 40 photos, one cancelled and resumed, outputs identical to one local run"
