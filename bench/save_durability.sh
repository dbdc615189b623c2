#!/usr/bin/env bash
# What durable saves cost: vistrel-batch writing a 72 MB PPM, a 7 MB JPEG and 20 PPMs of a run,
# for builds side by side (for instance one whose every save is flushed on its own before the
# next, this one, whose settling thread flushes the saves of a run together, and one that does
# not flush at all), with `cat` into the same folder as the floor. Rounds interleave the
# programs so that a busy moment of the machine touches all alike; the median counts.
#
#   bench/save_durability.sh NAME=VISTREL_BATCH...     # ROUNDS=9 by default
#
# The outputs go to a folder of its own on the file system of TMPDIR (or OUT_DIR); the figures
# depend on that disk and on what else writes to it, so the load average is printed with them.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

names=() tools=()
for a in "$@"; do names+=("${a%%=*}"); tools+=("$(realpath "${a#*=}")"); done
[ ${#tools[@]} -gt 0 ] || { echo "usage: $0 NAME=VISTREL_BATCH..." >&2; exit 2; }
rounds=${ROUNDS:-9}
bench_ensure_packages imagemagick plasma-workspace-wallpapers
magick=$(bench_imagemagick)

work=$(mktemp -d "${TMPDIR:-/tmp}/vx_savebench.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=${OUT_DIR:-$work/out}
mkdir -p "$out"

photo=$(bench_largest_wallpaper)
[ -n "$photo" ] || { echo "save_durability: no wallpaper photograph found" >&2; exit 1; }
what=$(bench_photo_ppm "$magick" "$photo" "$work/photo.ppm")
# The JPEG input: the photograph with as much fine grain as makes its q90 encoding about 7 MB
# (a camera's 24 MP photograph), so that the save writes what a real one does.
for a in 0 0.05 0.1 0.15 0.2 0.3 0.45 0.6 0.8 1; do
  "$magick" "$work/photo.ppm" -attenuate "$a" +noise Gaussian "$work/grain.ppm"
  "${tools[0]}" -q 90 "$work/grain.ppm" "$work/photo.jpg"
  [ "$(stat -c %s "$work/photo.jpg")" -lt 6500000 ] || break
done
rm -f "$work/grain.ppm"
mkdir "$work/many"
for i in $(seq -w 1 20); do
  "$magick" "$work/photo.ppm" -crop 1500x1000+$((RANDOM % 4000))+$((RANDOM % 3000)) +repage "$work/many/p$i.ppm"
done

ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1 || return 1; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A times
run_row() {  # name command...
  local name=$1; shift
  rm -rf "$out"/*
  local t
  t=$(ms "$@") || { echo "save_durability: failed: $*" >&2; exit 1; }
  times[$name]+="$t "
}

cases=("ppm:72 MB PPM, PPM in" "jpg:7 MB JPEG q90, JPEG in" "many:20 PPMs of 4.5 MB, one run -j 4"
  "one:20 PPMs of 4.5 MB, one run -j 1")
for ((r = 1; r <= rounds; r++)); do
  for ((b = 0; b < ${#tools[@]}; b++)); do
    tool=${tools[b]} name=${names[b]}
    run_row "$name/ppm" "$tool" "$work/photo.ppm" "$out/out.ppm"
    run_row "$name/jpg" "$tool" -q 90 "$work/photo.jpg" "$out/out.jpg"
    run_row "$name/many" "$tool" -j 4 -d "$out" "$work"/many/*.ppm
    run_row "$name/one" "$tool" -j 1 -d "$out" "$work"/many/*.ppm
  done
  run_row "cat/ppm" sh -c "cat '$work/photo.ppm' > '$out/out.ppm'"
  run_row "cat/jpg" sh -c "cat '$work/photo.jpg' > '$out/out.jpg'"
  run_row "cat/many" sh -c "cat '$work'/many/*.ppm > '$out/all.ppm'"
  times[cat/one]=${times[cat/many]}
done

echo "photo: $what; JPEG $(stat -c %s "$work/photo.jpg") bytes; $rounds rounds, medians in ms"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-38s |' "save"
for b in "${names[@]}" cat; do printf ' %8s |' "$b"; done
echo
for c in "${cases[@]}"; do
  key=${c%%:*}
  printf '| %-38s |' "${c#*:}"
  for b in "${names[@]}" cat; do printf ' %8s |' "$(tr ' ' '\n' <<<"${times[$b/$key]}" | grep . | median)"; done
  echo
done
