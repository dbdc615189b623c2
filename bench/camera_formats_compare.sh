#!/usr/bin/env bash
# Times the HEIF and camera raw readers against other programs, whole processes on the same
# files in the same run:
#   - a 12 MP HEIC (4032 x 3024, the size of a phone photo) made by heif-enc from a wallpaper
#     photograph, as one coded image and, as phones write it, as a grid of 8 x 6 tiles of
#     512 x 512 (each made by heif-enc, put together by fuzz/heif_files.py): vistrel-batch to
#     PPM against ImageMagick to PPM and heif-convert to Y4M (its cheapest output: the decoded
#     planes, without turning them into RGB);
#   - a 24 MP DNG (6000 x 4000, 14-bit RGGB) made by fuzz/make_dng.py from the same photograph:
#     vistrel-batch to a 16-bit PPM against dcraw_emu (libraw-bin) and dcraw with the same
#     choices (camera white balance, sRGB with the sRGB curve, AHD, no brightening, 16 bits).
# Prints a Markdown table of the medians of RUNS runs (default 5) in milliseconds and as
# ratios, with the machine's load average before and after.
#
#   bench/camera_formats_compare.sh          # uses build/tools/vistrel-batch
#   BUILD_DIR=build-x RUNS=3 bench/camera_formats_compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
tool="$repo/$BUILD_DIR/tools/vistrel-batch"

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_ensure_packages imagemagick libheif-examples libraw-bin dcraw python3-numpy plasma-workspace-wallpapers
IM=$(bench_imagemagick)
[ -x "$tool" ] || bench_build "$repo/$BUILD_DIR" vistrel-batch -DCMAKE_BUILD_TYPE=Release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
best=$(bench_largest_wallpaper)
[ -n "$best" ] || { echo "no photograph available: install plasma-workspace-wallpapers" >&2; exit 1; }
"$IM" "${best}[0]" -alpha off -colorspace sRGB -resize '4032x3024!' -depth 8 "$work/phone.png"
"$IM" "${best}[0]" -alpha off -colorspace sRGB -resize '6000x4000!' -depth 8 "$work/camera.png"
heif-enc -q 80 -o "$work/phone.heic" "$work/phone.png" >/dev/null
mkdir "$work/tiles"
"$IM" "$work/phone.png" -background black -extent 4096x3072 -crop 512x512 +repage "$work/tiles/t_%02d.png"
for f in "$work"/tiles/t_*.png; do heif-enc -q 80 -o "${f%.png}.heic" "$f" >/dev/null; done
python3 fuzz/heif_files.py tiles "$work/grid.heic" 8 6 4032 3024 "$work"/tiles/t_*.heic
# make_dng.py needs numpy: the system's Python has it through python3-numpy.
py=python3
python3 -c 'import numpy' 2>/dev/null || py=/usr/bin/python3
"$py" fuzz/make_dng.py "$work/camera.png" "$work/camera.dng" --cfa RGGB --bits 14

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
runs() {  # label command...
  local label=$1 times=() t0 t1
  shift
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s %s\n' "$label" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")"
}
{
  runs heic_ours "$tool" "$work/phone.heic" "$work/out.ppm"
  runs heic_im "$IM" "$work/phone.heic" "$work/im.ppm"
  runs heic_y4m heif-convert "$work/phone.heic" "$work/out.y4m"
  runs grid_ours "$tool" "$work/grid.heic" "$work/out.ppm"
  runs grid_im "$IM" "$work/grid.heic" "$work/im.ppm"
  runs grid_y4m heif-convert "$work/grid.heic" "$work/out.y4m"
  runs dng_ours "$tool" "$work/camera.dng" "$work/out16.ppm"
  runs dng_emu dcraw_emu -w -o 1 -4 -q 3 -g 2.4 12.92 -W -t 0 -Z "$work/emu.ppm" "$work/camera.dng"
  runs dng_dcraw sh -c "dcraw -c -w -o 1 -4 -q 3 -g 2.4 12.92 -W -t 0 '$work/camera.dng' > '$work/dcraw.ppm'"
} >"$work/times"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

t() { awk -v k="$1" '$1 == k { print $2 }' "$work/times"; }
r() { awk -v a="$(t "$1")" -v b="$(t "$2")" 'BEGIN { printf "%.2f", a / b }'; }
echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/ { print $2 }') GiB; load average $load_before before, $load_after after."
echo "Medians of $RUNS runs, whole processes, milliseconds."
echo
echo "| file | vistrel-batch | peer | peer's time | ours / peer |"
echo "|---|---|---|---|---|"
echo "| 12 MP HEIC to PPM | $(t heic_ours) | ImageMagick to PPM | $(t heic_im) | $(r heic_ours heic_im) |"
echo "| 12 MP HEIC | $(t heic_ours) | heif-convert to Y4M (no RGB) | $(t heic_y4m) | $(r heic_ours heic_y4m) |"
echo "| 12 MP HEIC, 48 tiles, to PPM | $(t grid_ours) | ImageMagick to PPM | $(t grid_im) | $(r grid_ours grid_im) |"
echo "| 12 MP HEIC, 48 tiles | $(t grid_ours) | heif-convert to Y4M (no RGB) | $(t grid_y4m) | $(r grid_ours grid_y4m) |"
echo "| 24 MP DNG to 16-bit PPM | $(t dng_ours) | dcraw_emu | $(t dng_emu) | $(r dng_ours dng_emu) |"
echo "| 24 MP DNG to 16-bit PPM | $(t dng_ours) | dcraw | $(t dng_dcraw) | $(r dng_ours dng_dcraw) |"
