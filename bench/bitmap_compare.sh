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

missing=()
for p in plasma-workspace-wallpapers imagemagick jq; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The real ImageMagick 6 binary, not a wrapper that may stand in front of it.
IM=$(command -v convert-im6.q16 || command -v convert)

# The largest wallpaper photograph by pixel count.
best="" best_area=0
while IFS= read -r -d '' f; do
  dims=$(identify -format '%w %h' "$f[0]" 2>/dev/null) || continue
  area=$(( ${dims% *} * ${dims#* } ))
  if [ "$area" -gt "$best_area" ]; then best=$f best_area=$area; fi
done < <(find /usr/share/wallpapers -path '*/contents/images/*' \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print0)
[ -n "$best" ] || { echo "no wallpaper photograph found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$IM" "$best[0]" -alpha off -colorspace sRGB -resize '6000x4000!' -depth 8 "$work/photo.ppm"
# ImageMagick's own cache format, so that its timings hold little decoding
"$IM" "$work/photo.ppm" "$work/photo.mpc"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" bitmap_bench >/dev/null

VX_BENCH_PPM="$work/photo.ppm" TMPDIR="$work" "$build/bench/bitmap_bench" \
  --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

# Median wall time in milliseconds of five runs of a command.
median_ms() {
  local times=()
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p | awk '{ printf "%.1f", $1 / 1000 }'
}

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

net() { awk -v a="$1" -v b="$2" 'BEGIN { v = a - b; if (v < 0.1) v = 0.1; printf "%.1f", v }'; }

echo "Image: $(basename "$(dirname "$(dirname "$(dirname "$best")")")")/$(basename "$best") scaled to 6000 x 4000 (24 MP), nproc $(nproc)."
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
