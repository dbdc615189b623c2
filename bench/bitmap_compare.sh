#!/usr/bin/env bash
# Compares the bitmap benchmark with ImageMagick on the same 6000 x 4000 photograph, in the
# same run: nearest sampling to 612 x 452 (-sample) and Lanczos resampling to 1500 x 1000
# (-filter Lanczos -resize). Prints a Markdown table with milliseconds per source megapixel.
#
# Installs plasma-workspace-wallpapers (the photographs) and imagemagick when missing.
# BUILD_DIR names the build folder to use (default: build-bench in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-$repo/build-bench}

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_ensure_packages plasma-workspace-wallpapers imagemagick jq
IM=$(bench_imagemagick)

best=$(bench_largest_wallpaper)
[ -n "$best" ] || { echo "no wallpaper photograph found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
origin=$(bench_photo_ppm "$IM" "$best" "$work/photo.ppm")
# ImageMagick's own cache format, so that its timings hold little decoding
"$IM" "$work/photo.ppm" "$work/photo.mpc"

bench_build "$build" bitmap_bench -DCMAKE_BUILD_TYPE=Release

VX_BENCH_PPM="$work/photo.ppm" TMPDIR="$work" "$build/bench/bitmap_bench" \
  --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

ours_threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
im_read=$(median_ms "$IM" "$work/photo.mpc" null:)
im_sample=$(median_ms "$IM" "$work/photo.mpc" -sample '612x452!' null:)
im_resize=$(median_ms "$IM" "$work/photo.mpc" -filter Lanczos -resize '1500x1000!' null:)
im_resize_t=$(median_ms "$IM" -limit thread "$ours_threads" "$work/photo.mpc" -filter Lanczos -resize '1500x1000!' null:)

ours_ms() { jq -r --arg n "$1" '.benchmarks[] | select(.name == $n) | .real_time' "$work/ours.json"; }
mp=24
row() {  # name ours_ms [peer_ms]
  local name=$1 ours=$2 peer=${3:-}
  local ours_mp peer_mp ratio
  ours_mp=$(awk -v t="$ours" -v m="$mp" 'BEGIN { printf "%.3f", t / m }')
  if [ -n "$peer" ]; then
    peer_mp=$(awk -v t="$peer" -v m="$mp" 'BEGIN { printf "%.3f", t / m }')
    ratio=$(awk -v a="$peer" -v b="$ours" 'BEGIN { printf "%.2f", a / b }')
  else
    peer_mp="-" ratio="-"
  fi
  printf '| %s | %.1f | %s | %s | %s | %s |\n' "$name" "$ours" "$ours_mp" "${peer:--}" "$peer_mp" "$ratio"
}

echo "Image: $origin (24 MP), nproc $(nproc)."
echo "Our filtered resampling uses $ours_threads threads for its horizontal pass; ImageMagick uses all cores unless limited."
echo "ImageMagick times are whole commands on an .mpc cache file; 'net' subtracts the same command without the operation (start-up and opening the cache, $im_read ms)."
echo
echo "| operation | ours ms | ours ms/MP | ImageMagick ms | ImageMagick ms/MP | ratio (ImageMagick / ours) |"
echo "|---|---|---|---|---|---|"
row "Assign, memory" "$(ours_ms BM_Assign/file:0/real_time)"
row "Assign, temporary file" "$(ours_ms BM_Assign/file:1/real_time)"
row "Scanline walk, memory" "$(ours_ms BM_ScanlineWalk/file:0/real_time)"
row "Scanline walk, temporary file" "$(ours_ms BM_ScanlineWalk/file:1/real_time)"
row "nearest to 612x452 (gross)" "$(ours_ms BM_ResampleNone/real_time)" "$im_sample"
row "nearest to 612x452 (net)" "$(ours_ms BM_ResampleNone/real_time)" "$(net "$im_sample" "$im_read")"
row "Lanczos-3 to 1500x1000 (gross)" "$(ours_ms BM_ResampleLanczos3/real_time)" "$im_resize"
row "Lanczos-3 to 1500x1000 (net)" "$(ours_ms BM_ResampleLanczos3/real_time)" "$(net "$im_resize" "$im_read")"
row "Lanczos-3, ImageMagick at $ours_threads threads (net)" "$(ours_ms BM_ResampleLanczos3/real_time)" "$(net "$im_resize_t" "$im_read")"
