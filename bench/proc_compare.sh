#!/usr/bin/env bash
# Compares the filter benchmark with ImageMagick on the same 6000 x 4000 photograph, in the
# same run: brightness (-evaluate add), contrast (-brightness-contrast), hue rotation
# (-modulate, also on a 640 x 480 card) and a soft drop shadow of a 612 x 452 card (-shadow),
# beside a plain copy of every row of the image. Prints a Markdown table with milliseconds per megapixel.
#
# Installs imagemagick, jq and plasma-workspace-wallpapers (the photographs) when missing; when
# no photograph can be had, the benchmark's synthetic photograph is used for both sides.
# BUILD_DIR names the build folder to use (default: build-bench in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-$repo/build-bench}

# shellcheck source=bench/lib.sh
. bench/lib.sh
# The wallpapers are optional: without them the synthetic image is used.
bench_ensure_packages imagemagick jq -- plasma-workspace-wallpapers
IM=$(bench_imagemagick)
bench_build "$build" proc_bench -DCMAKE_BUILD_TYPE=Release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The largest wallpaper photograph by pixel count, else the synthetic one.
best=$(bench_largest_wallpaper)
if [ -n "$best" ]; then
  origin=$(bench_photo_ppm "$IM" "$best" "$work/photo.ppm")
else
  VX_BENCH_WRITE_PPM="$work/photo.ppm" "$build/bench/proc_bench"
  origin="synthetic photograph, 6000 x 4000"
fi
# ImageMagick's own cache format, so that its timings hold little decoding; the same card
# as the benchmark's (612 x 452 from (1000, 1000)).
"$IM" "$work/photo.ppm" "$work/photo.mpc"
"$IM" "$work/photo.ppm" -crop 612x452+1000+1000 +repage "$work/card.mpc"
"$IM" "$work/photo.ppm" -crop 640x480+1000+1000 +repage "$work/card640.mpc"

VX_BENCH_PPM="$work/photo.ppm" TMPDIR="$work" "$build/bench/proc_bench" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

# The same minus the command without the operation (start-up and opening the cache).
net_ms() {  # base_ms command...
  local base=$1; shift
  local t
  t=$(median_ms "$@")
  net "$t" "$base"
}

im_run() {  # threads input operation...
  local threads=$1 input=$2; shift 2
  net_ms "$(median_ms "$IM" -limit thread "$threads" "$input" null:)" "$IM" -limit thread "$threads" "$input" "$@" null:
}
all=$(nproc)
declare -A im
im[bright_all]=$(im_run "$all" "$work/photo.mpc" -evaluate add 11.7647%)
im[bright_1]=$(im_run 1 "$work/photo.mpc" -evaluate add 11.7647%)
im[contrast_all]=$(im_run "$all" "$work/photo.mpc" -brightness-contrast 0x20)
im[contrast_1]=$(im_run 1 "$work/photo.mpc" -brightness-contrast 0x20)
im[tint_all]=$(im_run "$all" "$work/photo.mpc" -modulate 100,100,122.2)
im[tint_1]=$(im_run 1 "$work/photo.mpc" -modulate 100,100,122.2)
im[tintcard_all]=$(im_run "$all" "$work/card640.mpc" -modulate 100,100,122.2)
im[tintcard_1]=$(im_run 1 "$work/card640.mpc" -modulate 100,100,122.2)
shadow=( '(' +clone -background black -shadow 100x4+4+4 ')' +swap -background none -layers merge +repage )
im[shadow_all]=$(im_run "$all" "$work/card.mpc" "${shadow[@]}")
im[shadow_1]=$(im_run 1 "$work/card.mpc" "${shadow[@]}")

ours_ms() { jq -r --arg n "$1" '.benchmarks[] | select(.name == ($n + "_median")) | .real_time' "$work/ours.json"; }
per_mp() { awk -v t="$1" -v m="$2" 'BEGIN { printf "%.3f", t / m }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

copy=$(ours_ms BM_RowCopy/real_time)
row() {  # name benchmark megapixels im_all im_1 [copy-ratio]
  local name=$1 bench=$2 mp=$3 pall=$4 p1=$5
  local oall o1
  oall=$(ours_ms "$bench/0/real_time")
  o1=$(ours_ms "$bench/1/real_time")
  local vs_copy="-"
  [ "$mp" = 24 ] && vs_copy=$(ratio "$oall" "$copy")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$(per_mp "$oall" "$mp")" "$(per_mp "$o1" "$mp")" \
    "$vs_copy" "$(per_mp "$pall" "$mp")" "$(per_mp "$p1" "$mp")" "$(ratio "$pall" "$oall")" "$(ratio "$p1" "$o1")"
}

echo "Image: $origin (24 MP); nproc $all. Milliseconds per megapixel (median of five runs)."
echo "ImageMagick times are whole commands on an .mpc cache file minus the same command without the operation."
echo "Row copy (memcpy of every row, one thread): $(per_mp "$copy" 24) ms/MP."
echo
echo "| filter | ours, all threads | ours, 1 thread | ours / row copy | ImageMagick, all threads | ImageMagick, 1 thread | ImageMagick / ours (all) | ImageMagick / ours (1 thread) |"
echo "|---|---|---|---|---|---|---|---|"
row "brightness +30 (-evaluate add)" BM_Brightness 24 "${im[bright_all]}" "${im[bright_1]}"
row "contrast (-brightness-contrast)" BM_Contrast 24 "${im[contrast_all]}" "${im[contrast_1]}"
row "tint 40 degrees (-modulate hue)" BM_Tint 24 "${im[tint_all]}" "${im[tint_1]}"
row "tint 40 degrees, 640 x 480 card" BM_TintCard 0.3072 "${im[tintcard_all]}" "${im[tintcard_1]}"
row "soft shadow, 612 x 452 card (-shadow)" BM_SoftShadowCard 0.276624 "${im[shadow_all]}" "${im[shadow_1]}"
