# shellcheck shell=bash
# Shell functions of the comparison scripts beside this file; sourced, not run.

# The repository this file is in.
bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages that are missing. The ones after "--" are optional: when the
# installation of all fails, only those before it are installed.
bench_ensure_packages() {
  local wanted=() required=() optional=0 p
  for p in "$@"; do
    if [ "$p" = "--" ]; then optional=1; continue; fi
    wanted+=("$p")
    [ "$optional" -eq 1 ] || required+=("$p")
  done
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    { [ ${#required[@]} -lt ${#wanted[@]} ] && $sudo apt-get install -y -qq --no-install-recommends "${required[@]}"; }
}

# The real ImageMagick 6 binary, not a wrapper that may stand in front of it.
bench_imagemagick() { command -v convert-im6.q16 || command -v convert; }

# Configures the build folder when it has no build yet and builds one target.
bench_build() {  # build_dir target cmake_option...
  local build=$1 target=$2; shift 2
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$bench_repo" -B "$build" -G Ninja "$@" >/dev/null
  fi
  ninja -C "$build" "$target" >/dev/null
}

# The largest wallpaper photograph by pixel count, or nothing.
bench_largest_wallpaper() {
  local best="" best_area=0 f dims area
  [ -d /usr/share/wallpapers ] || return 0
  while IFS= read -r -d '' f; do
    dims=$(identify -format '%w %h' "${f}[0]" 2>/dev/null) || continue
    area=$(( ${dims% *} * ${dims#* } ))
    if [ "$area" -gt "$best_area" ]; then best=$f best_area=$area; fi
  done < <(find /usr/share/wallpapers -path '*/contents/images/*' \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print0)
  [ -z "$best" ] || printf '%s\n' "$best"
}

# The wallpaper photograph scaled to 6000 x 4000 as an 8-bit binary PPM; prints its theme
# folder and file name with the scaling, for the report.
bench_photo_ppm() {  # imagemagick photograph out.ppm
  "$1" "${2}[0]" -alpha off -colorspace sRGB -resize '6000x4000!' -depth 8 "$3" || return
  echo "$(basename "$(dirname "$(dirname "$(dirname "$2")")")")/$(basename "$2") scaled to 6000 x 4000"
}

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

# a - b milliseconds, at least 0.1.
net() { awk -v a="$1" -v b="$2" 'BEGIN { v = a - b; if (v < 0.1) v = 0.1; printf "%.1f", v }'; }
