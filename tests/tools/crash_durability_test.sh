#!/usr/bin/env bash
# What a crash of the machine leaves of vistrel-batch's outputs, on an ext4 file system of its
# own on a loop device. The file system is mounted with a 300 s journal interval and without
# ext4's rename heuristic (noauto_da_alloc), so that nothing reaches the device between the
# syncs that the programs ask for; a byte copy of the device then is exactly what a power cut
# at that moment would leave. Each copy is checked with e2fsck (journal replayed) and read
# back with debugfs, without mounting it.
#
# Three cases, each beside a control written the way a program that does not sync writes
# (cat, or cat and mv over the old file), which shows that the copy really loses what was not
# flushed:
#   1. A run that ended: every output it wrote is in the copy, complete.
#   2. A run stopped dead in the middle, then a journal commit forced from outside (fsync of an
#      unrelated file, which commits the names of everything created so far): every output
#      under its final name is complete; the control's files are there but empty.
#   3. A run replacing existing outputs, stopped the same way: each output is the old file or
#      the new one, complete; the control's replaced file is empty.
# The kernel may write a control's data back on its own before the commit (it does so at once
# when the machine's dirty memory is above its background limit, whoever wrote it). Only a
# control whose data is still waiting for allocation after the commit (filefrag) is held to
# being empty; a file created after the commit shows in every case that the copy loses what
# was not committed.
#
# usage: crash_durability_test.sh VISTREL_BATCH
# Exits 77 (skipped) without root, loop devices or the ext4 tools.
set -euo pipefail

batch=$(realpath "$1")
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a loop device and a mount"
for tool in losetup blockdev mkfs.ext4 e2fsck debugfs filefrag mount umount mountpoint; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vx_crash.XXXXXX")
loop=""
pid=""
cleanup() {
  # A run left stopped by a failed check would hold the file system, and our output, forever.
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if mountpoint -q "$work/mnt" 2>/dev/null; then umount "$work/mnt" || umount -l "$work/mnt" || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

truncate -s 192M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
loop=$(losetup -f --show "$work/disk.img" 2>/dev/null) || skip "cannot attach a loop device here"
[ "$(blockdev --getro "$loop")" = 0 ] || skip "the loop device $loop is read-only"
mkdir "$work/mnt"
mount -o commit=300,noauto_da_alloc "$loop" "$work/mnt" 2>/dev/null || skip "cannot mount a loop device here"
mnt="$work/mnt"

# Inputs: binary PPMs of random bytes; the outputs of a run outside the test's file system are
# the reference (a filter, so that each file takes a moment and a run can be caught midway).
mkdir "$work/in" "$work/ref"
for i in $(seq -w 1 60); do
  { printf 'P6\n400 300\n255\n'; head -c 360000 /dev/urandom; } > "$work/in/p$i.ppm"
done
filter=(-f contrast=30)
"$batch" --quiet "${filter[@]}" -d "$work/ref" "$work"/in/*.ppm || fail "the reference run failed"
sync -f "$mnt"

# The device as a crash now would leave it, in a file of its own, checked and replayed.
crash() {
  local name=$1
  cp --sparse=always "$work/disk.img" "$work/$name.img"
  e2fsck -fy "$work/$name.img" >/dev/null 2>&1 || [ $? -le 1 ] || fail "$name: e2fsck found damage"
}
# The bytes of a file inside a crash copy ("" when it is missing).
bytes_in() {
  local img=$1 path=$2
  rm -f "$work/got"
  debugfs -R "dump -p $path $work/got" "$work/$img.img" >/dev/null 2>&1 || true
  [ -f "$work/got" ] && cat "$work/got"
}
size_in() { debugfs -R "stat $2" "$work/$1.img" 2>/dev/null | sed -n 's/.*Size: \([0-9]*\).*/\1/p' | head -1; }
names_in() { debugfs -R "ls -p $2" "$work/$1.img" 2>/dev/null | awk -F/ 'NF > 5 && $6 != "." && $6 != ".." { print $6 }'; }
# Forces a journal commit as any other program's fsync would.
commit_journal() { echo x > "$mnt/unrelated.$1"; sync "$mnt/unrelated.$1"; }
# True when none of the file's data has a place on the device yet (delayed allocation): a
# commit then holds its name but none of its bytes.
unallocated() {
  local extents
  extents=$(filefrag -v "$1" | grep -E '^ *[0-9]+:') || return 1
  ! grep -qv delalloc <<<"$extents"
}
# A file created after the last commit: the crash copy must not have it.
uncommitted_marker() { echo x > "$mnt/uncommitted.$1"; }
marker_lost() { [ -z "$(names_in "$1" / | grep -Fx "uncommitted.$2")" ]; }
# True once every thread of the run has stopped (SIGSTOP only asks: a flush or a rename under
# way finishes first); false when the run has ended.
wait_stopped() {
  local t state
  [ -d "/proc/$pid" ] || return 1
  for t in /proc/"$pid"/task/*; do
    while state=$(sed 's/.*) \(.\).*/\1/' "$t/stat" 2>/dev/null) && [ "$state" != T ] && [ "$state" != t ]; do
      [ "$state" = Z ] && return 1
      sleep 0.001
    done
  done
  [ -d "/proc/$pid" ]
}
# Starts the tool on the inputs into folder out, stopped, and lets it go on in short steps
# until check succeeds; check looks at the folder while the tool is stopped, however long it
# takes on a loaded machine. The tool is left stopped dead (SIGKILL after the crash copy, so
# that it has no chance to clean up) and writes nothing while the copy is taken.
run_and_stop() {
  local out=$1 check=$2
  (kill -STOP "$BASHPID"; exec "$batch" --quiet -j 1 --threads 1 "${filter[@]}" -d "$out" "$work"/in/*.ppm) \
    2>"$work/run.err" &
  pid=$!
  wait_stopped || fail "the run did not start: $(cat "$work/run.err")"
  until "$check"; do
    kill -CONT "$pid" 2>/dev/null || true
    sleep 0.002
    kill -STOP "$pid" 2>/dev/null || true
    wait_stopped || fail "the run ended before it could be stopped: $(cat "$work/run.err")"
  done
}
kill_stopped() { kill -KILL "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }

# ---- 1. A run that ended
"$batch" --quiet "${filter[@]}" "$work/in/p01.ppm" "$mnt/new.ppm" || fail "the run failed"
cat "$work/in/p02.ppm" > "$mnt/control.ppm"
crash ended
cmp -s <(bytes_in ended /new.ppm) "$work/ref/p01.ppm" || fail "1: the output of a finished run is not complete after a crash"
[ -z "$(bytes_in ended /control.ppm)" ] || fail "1: the control survived: the copy does not show a crash"
echo "1. finished run: output complete; control (no sync) lost"

# ---- 2. A run stopped dead in the middle
mkdir "$mnt/out" "$mnt/control"
named_outputs() { [ "$(find "$mnt/out" -maxdepth 1 -name 'p*.ppm' | wc -l)" -ge 2 ]; }
run_and_stop "$mnt/out" named_outputs
for i in 01 02 03; do cat "$work/in/p$i.ppm" > "$mnt/control/p$i.ppm"; done
commit_journal 2
held=()
for i in 01 02 03; do unallocated "$mnt/control/p$i.ppm" && held+=("$i"); done
uncommitted_marker 2
crash killed
kill_stopped
complete=0
for name in $(names_in killed /out); do
  case "$name" in .*) continue ;; esac  # a hidden leftover of ours, swept by the next save
  cmp -s <(bytes_in killed "/out/$name") "$work/ref/$name" || fail "2: /out/$name is under its name but not complete"
  complete=$((complete + 1))
done
[ "$complete" -ge 1 ] || fail "2: no output reached the disk at all"
for i in "${held[@]}"; do
  [ "$(size_in killed /control/p$i.ppm)" = "0" ] || fail "2: control p$i.ppm was committed without its data but is not empty: the copy does not show the hazard"
done
marker_lost killed 2 || fail "2: a file created after the commit is in the copy: it does not show a crash"
echo "2. stopped run: $complete outputs under their names, all complete; ${#held[@]} of 3 control files committed without data, all empty"

# ---- 3. Replacing existing outputs, stopped dead in the middle
mkdir "$mnt/re" "$work/old"
for i in $(seq -w 1 60); do
  { printf 'P6\n400 300\n255\n'; head -c 360000 /dev/zero | tr '\0' 'o'; } > "$work/old/p$i.ppm"
  cp "$work/old/p$i.ppm" "$mnt/re/p$i.ppm"
done
cp "$work/old/p01.ppm" "$mnt/control/replaced.ppm"
sync -f "$mnt"
# stopped once an output is a new file (another inode under the name)
declare -A inode
for f in "$mnt"/re/*.ppm; do inode[$f]=$(stat -c %i "$f"); done
replaced_outputs() {
  local f
  for f in "$mnt"/re/*.ppm; do [ "$(stat -c %i "$f")" = "${inode[$f]}" ] || return 0; done
  return 1
}
run_and_stop "$mnt/re" replaced_outputs
cat "$work/in/p02.ppm" > "$mnt/control/replaced.new" && mv "$mnt/control/replaced.new" "$mnt/control/replaced.ppm"
commit_journal 3
held=no
unallocated "$mnt/control/replaced.ppm" && held=yes
uncommitted_marker 3
crash replaced
kill_stopped
new=0
for i in $(seq -w 1 60); do
  got=$(bytes_in replaced "/re/p$i.ppm" | md5sum)
  if [ "$got" = "$(md5sum < "$work/ref/p$i.ppm")" ]; then new=$((new + 1))
  elif [ "$got" != "$(md5sum < "$work/old/p$i.ppm")" ]; then fail "3: /re/p$i.ppm is neither the old file nor the new one"
  fi
done
if [ "$held" = yes ]; then
  [ "$(size_in replaced /control/replaced.ppm)" = "0" ] || fail "3: the control's replaced file survived: the copy does not show the hazard"
fi
marker_lost replaced 3 || fail "3: a file created after the commit is in the copy: it does not show a crash"
echo "3. stopped replacing run: every output old or new and complete ($new new); control (mv without sync) committed without data: $held"
echo "PASSED"
