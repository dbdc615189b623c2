#!/usr/bin/env bash
# Times vistrel-batch against the programs a user would reach for, on the same 6000 x 4000
# photograph in the same run, and writes the table into docs/performance.md (between the
# markers of its vistrel-batch section; the rest of that file is left as it is).
#
#   bench/compare.sh            # uses build/tools/vistrel-batch (built when missing)
#   BUILD_DIR=build-x RUNS=5 bench/compare.sh
#   VX_BATCH=old/vistrel-batch DOC=old.md bench/compare.sh   # another build, another file
#   SLOW_PEERS=0 bench/compare.sh   # without GIMP and G'MIC (not installed then either)
#
# Every command reads the same JPEG and writes a JPEG of quality 90, so load and save are in
# every figure; the rows marked "PPM" read or write a binary PPM instead, where the codec is
# no more than a copy and the program's own reading and writing show. Each command runs RUNS
# times (SLOW_RUNS for GIMP and G'MIC) and the best wall time counts; every JPEG is written with
# 4:2:0 chroma (vips is told so: it keeps full chroma at quality 90 by default). A table of the
# rows where a peer used to be faster (our time over the peer's) and the peak memory of the
# streaming chains against djpeg/cjpeg and vips follow, on the photograph and on a 20000 x 20000
# PNG. The peers come from Debian packages, installed here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-3}
SLOW_RUNS=${SLOW_RUNS:-1}
SLOW_PEERS=${SLOW_PEERS:-1}
tool=${VX_BATCH:-"$root/$BUILD_DIR/tools/vistrel-batch"}
doc=${DOC:-"$root/docs/performance.md"}

# ---- peers
packages=(imagemagick libvips-tools libjpeg-turbo-progs plasma-workspace-wallpapers python3 time)
[ "$SLOW_PEERS" = 1 ] && packages+=(gimp gmic)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "compare: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# ImageMagick's own binary (the plain "convert" name may be a wrapper of another tool).
magick=$(command -v convert-im6.q16 || command -v convert)

if [ ! -x "$tool" ] && [ -z "${VX_BATCH:-}" ]; then
  [ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" --target vistrel-batch
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# GIMP and G'MIC keep settings under HOME; give them a throw-away one.
mkdir -p "$work/home"
peer_env=(env "HOME=$work/home")

# ---- the photograph: the largest photographic wallpaper, scaled and cropped to 6000 x 4000
src=""
for name in Path BytheWater ColorfulCups Autumn; do
  for f in /usr/share/wallpapers/"$name"/contents/images/*.jpg; do
    [ -f "$f" ] || continue
    if [ -z "$src" ] || [ "$(stat -c %s "$f")" -gt "$(stat -c %s "$src")" ]; then src=$f; fi
  done
  [ -n "$src" ] && break
done
[ -n "$src" ] || { echo "compare: no wallpaper photograph found" >&2; exit 1; }
photo="$work/photo.jpg"
"$magick" "$src" -filter Lanczos -resize '6000x4000^' -gravity center -extent 6000x4000 -quality 92 "$photo"
mp=24  # megapixels
photo_ppm="$work/photo.ppm"
djpeg -ppm "$photo" >"$photo_ppm"

# ---- timing
# Every command is registered first and then run in rounds, each round running every command
# once, so that a busy moment of the machine touches all programs alike; the best wall time of
# a command over its rounds counts.
n=0
ops=(); progs=(); texts=(); runs=(); best=(); mps=()
entry_mp=$mp  # megapixels an entry works through
# add OPERATION PROGRAM RUNS COMMAND-TEXT cmd...
add() {
  local i=$n
  ops[i]=$1 progs[i]=$2 runs[i]=$3 texts[i]=$4 best[i]="" mps[i]=$entry_mp
  shift 4
  declare -ga "cmd_$i"
  local -n ref="cmd_$i"
  ref=("$@")
  n=$((i + 1))
}
# time_once I: wall milliseconds of one run of command I; fails when the command fails.
time_once() {
  local -n c="cmd_$1"
  local t0 t1
  t0=$(date +%s%N)
  "${c[@]}" >/dev/null 2>"$work/err" || { echo "compare: failed: ${c[*]}" >&2; cat "$work/err" >&2; return 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
seconds() { awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }'; }

djpeg_cjpeg() { djpeg "$1" | cjpeg -quality 90 >"$2"; }

gimp_retinex() {
  local script
  script="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$1\" \"$1\")))
                 (drawable (car (gimp-image-get-active-layer image))))
            (plug-in-retinex RUN-NONINTERACTIVE image drawable 200 3 2 1.8)
            (file-jpeg-save RUN-NONINTERACTIVE image drawable \"$2\" \"$2\" 0.9 0 0 0 \"\" 0 1 0 0)
            (gimp-image-delete image))"
  "${peer_env[@]}" gimp-console -i -d -f -n -b "$script" -b '(gimp-quit 0)'
  [ -s "$2" ]
}
gimp_startup() { "${peer_env[@]}" gimp-console -i -d -f -n -b '(gimp-quit 0)'; }

# A save of ours is on the disk when the tool reports it (the file and its folder flushed); no
# peer waits for the disk. For the rows where the bytes are most of the work the tool also runs
# with the flush calls made no-ops by a preloaded shim, to show what is left without them.
shim="$work/noflush.so"
printf '%s\n' 'int fsync(int fd) { (void)fd; return 0; }' 'int fdatasync(int fd) { (void)fd; return 0; }' \
  'int sync_file_range(int fd, long o, long n, unsigned f) { (void)fd; (void)o; (void)n; (void)f; return 0; }' >"$work/noflush.c"
cc -O2 -shared -fPIC -o "$shim" "$work/noflush.c" 2>/dev/null || shim=""
# add_noflush OPERATION COMMAND-TEXT cmd...: the tool's row again with the flushes off.
add_noflush() {
  [ -n "$shim" ] || return 0
  local op=$1 text=$2
  shift 2
  add "$op" "vistrel-batch, flush off" "$RUNS" "$text" env LD_PRELOAD="$shim" "$@"
}

out="$work/out.jpg"
B=("$tool" -q 90)
vq="Q=90,subsample-mode=on"  # vips' JPEG options: quality 90, 4:2:0 as the others

add "Brightness +40" vistrel-batch "$RUNS" '`vistrel-batch -f brightness=40`' "${B[@]}" -f brightness=40 "$photo" "$out"
add_noflush "Brightness +40" '`vistrel-batch -f brightness=40`, flush off' "${B[@]}" -f brightness=40 "$photo" "$out"
add "Brightness +40" ImageMagick "$RUNS" '`convert -evaluate add 15.686%`' "$magick" "$photo" -evaluate add 15.686% -sampling-factor 4:2:0 -quality 90 "$out"
add "Brightness +40" libvips "$RUNS" '`vips linear 1 40 --uchar`' vips linear "$photo" "$out[$vq]" 1 40 --uchar

add "Contrast 25" vistrel-batch "$RUNS" '`vistrel-batch -f contrast=25`' "${B[@]}" -f contrast=25 "$photo" "$out"
add "Contrast 25" ImageMagick "$RUNS" '`convert -brightness-contrast 0x25`' "$magick" "$photo" -brightness-contrast 0x25 -sampling-factor 4:2:0 -quality 90 "$out"
add "Contrast 25" libvips "$RUNS" '`vips linear 3.5 -320 --uchar`' vips linear --uchar -- "$photo" "$out[$vq]" 3.5 -320

add "Auto enhance 2 (retinex)" vistrel-batch "$RUNS" '`vistrel-batch -f autoenhance2`' "${B[@]}" -f autoenhance2 "$photo" "$out"
[ "$SLOW_PEERS" = 1 ] && add "Auto enhance 2 (retinex)" "GIMP" "$SLOW_RUNS" '`gimp-console`, `plug-in-retinex` 200 3 2 1.8' gimp_retinex "$photo" "$out"
[ "$SLOW_PEERS" = 1 ] && add "Auto enhance 2 (retinex)" "GIMP start-up alone" "$SLOW_RUNS" '`gimp-console -b (gimp-quit 0)`' gimp_startup
[ "$SLOW_PEERS" = 1 ] && add "Auto enhance 2 (retinex)" "G'MIC" "$SLOW_RUNS" '`gmic retinex 75,ycbcr,1,1,15,80,200`' "${peer_env[@]}" gmic "$photo" retinex 75,ycbcr,1,1,15,80,200 o "$out,90"

add "Resample to 1500 x 1000, nearest" vistrel-batch "$RUNS" '`vistrel-batch -f resample=1500,1000`' "${B[@]}" -f resample=1500,1000 "$photo" "$out"
add "Resample to 1500 x 1000, nearest" ImageMagick "$RUNS" '`convert -sample 1500x1000`' "$magick" "$photo" -sample 1500x1000 -sampling-factor 4:2:0 -quality 90 "$out"
add "Resample to 1500 x 1000, nearest" libvips "$RUNS" '`vips resize 0.25 --kernel nearest`' vips resize "$photo" "$out[$vq]" 0.25 --kernel nearest

add "Resample to 1500 x 1000, Lanczos 3" vistrel-batch "$RUNS" '`vistrel-batch -f resample=1500,1000,lanczos3`' "${B[@]}" -f resample=1500,1000,lanczos3 "$photo" "$out"
add "Resample to 1500 x 1000, Lanczos 3" ImageMagick "$RUNS" '`convert -filter Lanczos -resize 1500x1000`' "$magick" "$photo" -filter Lanczos -resize 1500x1000 -sampling-factor 4:2:0 -quality 90 "$out"
add "Resample to 1500 x 1000, Lanczos 3" libvips "$RUNS" '`vips resize 0.25 --kernel lanczos3`' vips resize "$photo" "$out[$vq]" 0.25 --kernel lanczos3

add "JPEG load and save" vistrel-batch "$RUNS" '`vistrel-batch in.jpg out.jpg`' "${B[@]}" "$photo" "$out"
add "JPEG load and save" "djpeg \| cjpeg" "$RUNS" '`djpeg \| cjpeg -quality 90`' djpeg_cjpeg "$photo" "$out"
add "JPEG load and save" libvips "$RUNS" '`vips copy`' vips copy "$photo" "$out[$vq]"

# PPM ends: the same photograph as a binary PPM (72 MB), against the peers' own PPM support.
out_ppm="$work/out.ppm"
add "PPM to PPM" vistrel-batch "$RUNS" '`vistrel-batch in.ppm out.ppm`' "$tool" "$photo_ppm" "$out_ppm"
add_noflush "PPM to PPM" '`vistrel-batch in.ppm out.ppm`, flush off' "$tool" "$photo_ppm" "$out_ppm"
add "PPM to PPM" libvips "$RUNS" '`vips copy in.ppm out.ppm`' vips copy "$photo_ppm" "$out_ppm"
add "PPM to PPM" cat "$RUNS" '`cat in.ppm > out.ppm`' sh -c 'cat "$0" >"$1"' "$photo_ppm" "$out_ppm"
add "PPM to PPM, brightness +40" vistrel-batch "$RUNS" '`vistrel-batch -f brightness=40 in.ppm out.ppm`' "$tool" -f brightness=40 "$photo_ppm" "$out_ppm"
add_noflush "PPM to PPM, brightness +40" '`vistrel-batch -f brightness=40 in.ppm out.ppm`, flush off' "$tool" -f brightness=40 "$photo_ppm" "$out_ppm"
add "PPM to PPM, brightness +40" libvips "$RUNS" '`vips linear 1 40 --uchar`' vips linear "$photo_ppm" "$out_ppm" 1 40 --uchar
add "PPM to PPM, brightness +40" "cat (copy alone)" "$RUNS" '`cat in.ppm > out.ppm`' sh -c 'cat "$0" >"$1"' "$photo_ppm" "$out_ppm"
add "PPM to PPM, Lanczos 3 to 1500 x 1000" vistrel-batch "$RUNS" '`vistrel-batch -f resample=1500,1000,lanczos3 in.ppm out.ppm`' "$tool" -f resample=1500,1000,lanczos3 "$photo_ppm" "$out_ppm"
add "PPM to PPM, Lanczos 3 to 1500 x 1000" libvips "$RUNS" '`vips resize 0.25 --kernel lanczos3`' vips resize "$photo_ppm" "$out_ppm" 0.25 --kernel lanczos3
add "PPM to PPM, auto enhance 2" vistrel-batch "$RUNS" '`vistrel-batch -f autoenhance2 in.ppm out.ppm`' "$tool" -f autoenhance2 "$photo_ppm" "$out_ppm"
add "JPEG to PPM" vistrel-batch "$RUNS" '`vistrel-batch in.jpg out.ppm`' "$tool" "$photo" "$out_ppm"
add_noflush "JPEG to PPM" '`vistrel-batch in.jpg out.ppm`, flush off' "$tool" "$photo" "$out_ppm"
add "JPEG to PPM" djpeg "$RUNS" '`djpeg -ppm`' sh -c 'djpeg -ppm "$0" >"$1"' "$photo" "$out_ppm"
add "JPEG to PPM" libvips "$RUNS" '`vips copy in.jpg out.ppm`' vips copy "$photo" "$out_ppm"
add "PPM to JPEG" vistrel-batch "$RUNS" '`vistrel-batch -q 90 in.ppm out.jpg`' "${B[@]}" "$photo_ppm" "$out"
add_noflush "PPM to JPEG" '`vistrel-batch -q 90 in.ppm out.jpg`, flush off' "${B[@]}" "$photo_ppm" "$out"
add "PPM to JPEG" cjpeg "$RUNS" '`cjpeg -quality 90`' sh -c 'cjpeg -quality 90 "$0" >"$1"' "$photo_ppm" "$out"
add "PPM to JPEG" libvips "$RUNS" '`vips copy in.ppm out.jpg[Q=90]`' vips copy "$photo_ppm" "$out[$vq]"
out_png="$work/out.png"
add "PPM to PNG, level 6" vistrel-batch "$RUNS" '`vistrel-batch --png-compression 6 in.ppm out.png`' "$tool" --png-compression 6 "$photo_ppm" "$out_png"
add_noflush "PPM to PNG, level 6" '`vistrel-batch --png-compression 6 in.ppm out.png`, flush off' "$tool" --png-compression 6 "$photo_ppm" "$out_png"
add "PPM to PNG, level 6" libvips "$RUNS" '`vips copy in.ppm out.png[compression=6,filter=none]`' vips copy "$photo_ppm" "$out_png[compression=6,filter=none]"

# A batch: every distinct photographic wallpaper at 2560 x 1600, brightened into a folder.
mkdir -p "$work/batch" "$work/bout"
declare -A seen_batch
for f in /usr/share/wallpapers/*/contents/images/2560x1600.jpg; do
  real=$(readlink -f "$f")
  [ -n "${seen_batch[$real]:-}" ] && continue
  seen_batch[$real]=1
  cp "$real" "$work/batch/$(basename "$(dirname "$(dirname "$(dirname "$f")")")").jpg"
done
batch=("$work"/batch/*.jpg)
nbatch=${#batch[@]}
mogrify=$(command -v mogrify-im6.q16 || command -v mogrify)
vips_loop() { for f in "${batch[@]}"; do vips linear "$f" "$work/bout/$(basename "$f")[$vq]" 1 40 --uchar || return 1; done; }
if [ "$nbatch" -gt 1 ]; then
  entry_mp=$(awk -v n="$nbatch" 'BEGIN { printf "%.1f", n * 2560 * 1600 / 1e6 }')
  bop="Batch: $nbatch photographs of 2560 x 1600, brightness +40"
  add "$bop" vistrel-batch "$RUNS" '`vistrel-batch -f brightness=40 -d OUT *.jpg`' "${B[@]}" -f brightness=40 -d "$work/bout" "${batch[@]}"
  add "$bop" ImageMagick "$RUNS" '`mogrify -path OUT -evaluate add 15.686% *.jpg`' "$mogrify" -path "$work/bout" -evaluate add 15.686% -sampling-factor 4:2:0 -quality 90 "${batch[@]}"
  add "$bop" libvips "$RUNS" '`vips linear` for each file' vips_loop
  entry_mp=$mp
fi

# Every filter of the tool alone, on the same photograph (the run without a filter is the
# JPEG load and save above).
own_specs=(autoenhance1 autoenhance2 autoenhance3 tint=40 contrast=25 brightness=40 intensity=10,-10,20
           softshadow=4,4 resample=1500,1000 resample=1500,1000,lanczos3)
for spec in "${own_specs[@]}"; do
  add "own" vistrel-batch "$RUNS" "$spec" "${B[@]}" -f "$spec" "$photo" "$out"
done

rounds=$(( RUNS > SLOW_RUNS ? RUNS : SLOW_RUNS ))
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((r = 1; r <= rounds; r++)); do
  echo "compare: round $r of $rounds" >&2
  for ((i = 0; i < n; i++)); do
    (( r <= runs[i] )) || continue
    t=$(time_once "$i")
    if [ -z "${best[i]}" ] || [ "$t" -lt "${best[i]}" ]; then best[i]=$t; fi
  done
done
# A filter timed for both tables gets one figure in both (the better one).
for ((i = 0; i < n; i++)); do
  [ "${ops[i]}" = own ] || continue
  for ((j = 0; j < n; j++)); do
    [ "${texts[j]}" = "\`vistrel-batch -f ${texts[i]}\`" ] || continue
    if [ "${best[j]}" -lt "${best[i]}" ]; then best[i]=${best[j]}; else best[j]=${best[i]}; fi
  done
done
# ours[OPERATION]: vistrel-batch's best time of that operation, milliseconds.
declare -A ours
for ((i = 0; i < n; i++)); do
  [ "${progs[i]}" = vistrel-batch ] && [ "${ops[i]}" != own ] && ours[${ops[i]}]=${best[i]}
done
base=${ours["JPEG load and save"]}
# best_of OPERATION PROGRAM: the best time of that row, milliseconds.
best_of() {
  local i
  for ((i = 0; i < n; i++)); do
    [ "${ops[i]}" = "$1" ] && [ "${progs[i]}" = "$2" ] && { echo "${best[i]}"; return; }
  done
}

# ---- peak memory: the streaming chains on the photograph and on a 20000 x 20000 PNG, one run
# each, against the peers doing the same; the resident peak of the whole process.
# mem_run LABEL PROGRAM COMMAND-TEXT cmd...: a row of the memory table.
mem_rows=()
mem_run() {
  local label=$1 prog=$2 text=$3 t0 t1
  shift 3
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err" || { echo "compare: failed: $*" >&2; cat "$work/err" >&2; return 1; }
  t1=$(date +%s%N)
  mem_rows+=("| $label | $prog | $text | $(awk -v k="$(tail -1 "$work/rss")" 'BEGIN { printf "%.1f", k / 1024 }') | $(seconds $(( (t1 - t0) / 1000000 ))) |")
}
# djpeg | cjpeg: the larger peak of the two.
djpeg_cjpeg_peak() {
  /usr/bin/time -f %M -o "$work/rss1" djpeg "$1" | /usr/bin/time -f %M -o "$work/rss2" cjpeg -quality 90 >"$2"
  awk 'NR == FNR { a = $1; next } { b = $1 } END { print (a > b ? a : b) }' <(tail -1 "$work/rss1") <(tail -1 "$work/rss2") >"$work/rss"
}
mem_pipe() {  # like mem_run for djpeg | cjpeg
  local t0 t1
  t0=$(date +%s%N)
  djpeg_cjpeg_peak "$photo" "$out"
  t1=$(date +%s%N)
  mem_rows+=("| $1 | djpeg \\| cjpeg | \`djpeg \\| cjpeg -quality 90\` (the larger of the two) | $(awk -v k="$(cat "$work/rss")" 'BEGIN { printf "%.1f", k / 1024 }') | $(seconds $(( (t1 - t0) / 1000000 ))) |")
}
# A 20000 x 20000 photograph-like PNG (1.2 GB of pixels, 8-bit RGB, filter Sub), written a row at
# a time so that making it takes no memory either.
big_png="$work/big.png"
python3 - "$big_png" 20000 20000 <<'PY'
import struct, sys, zlib
name, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
base = bytes((x * 7 + x // 3) & 255 for x in range(3 * w))
with open(name, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
    z, parts = zlib.compressobj(1), []
    for y in range(h):
        k = y % 97
        parts.append(z.compress(b"\x01" + base[k:] + base[:k]))
        if len(parts) == 64:
            f.write(chunk(b"IDAT", b"".join(parts)))
            parts = []
    f.write(chunk(b"IDAT", b"".join(parts) + z.flush()) + chunk(b"IEND", b""))
PY
big_out="$work/big_out.png"
echo "compare: peak memory" >&2
mem_run "Brightness +40, JPEG to JPEG" vistrel-batch '`vistrel-batch -f brightness=40`' "${B[@]}" -f brightness=40 "$photo" "$out"
mem_pipe "Brightness +40, JPEG to JPEG (djpeg \\| cjpeg without a filter)"
mem_run "Brightness +40, JPEG to JPEG" libvips '`vips linear 1 40 --uchar`' vips linear "$photo" "$out[$vq]" 1 40 --uchar
mem_run "Tint 40, JPEG to JPEG" vistrel-batch '`vistrel-batch -f tint=40`' "${B[@]}" -f tint=40 "$photo" "$out"
mem_run "Contrast 25, JPEG to JPEG (whole image)" vistrel-batch '`vistrel-batch -f contrast=25`' "${B[@]}" -f contrast=25 "$photo" "$out"
mem_run "Brightness +40, 20000 x 20000 PNG" vistrel-batch '`vistrel-batch -f brightness=40 big.png out.png`' "$tool" -f brightness=40 "$big_png" "$big_out"
mem_run "Brightness +40, 20000 x 20000 PNG" libvips '`vips linear big.png out.png 1 40 --uchar`' vips linear "$big_png" "$big_out" 1 40 --uchar
mem_run "Tint 40, 20000 x 20000 PNG" vistrel-batch '`vistrel-batch -f tint=40 big.png out.png`' "$tool" -f tint=40 "$big_png" "$big_out"
rm -f "$big_png" "$big_out"

# ---- the table
table="$work/table.md"
{
  echo "<!-- vistrel-batch comparison: begin (written by bench/compare.sh) -->"
  echo "## vistrel-batch against other programs"
  echo
  echo "One 6000 x 4000 photograph (a Debian wallpaper photograph scaled up with ImageMagick), read"
  echo "from JPEG and written as JPEG of quality 90 by every command, so that loading and saving are"
  echo "part of each figure. Wall time of a whole process, best of $RUNS run(s) ($SLOW_RUNS for GIMP and"
  echo "G'MIC), the commands taking turns; every program uses its default threading. Ratio: the program's time divided by"
  echo "vistrel-batch's for the same operation (above 1: vistrel-batch is faster)."
  echo
  echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), measured $(date -u +%Y-%m-%d);"
  echo "load average $load_before before and $(cut -d' ' -f1 /proc/loadavg) after the rounds."
  echo
  echo "| Operation | Program | Command | Time (s) | s per MP | Ratio to vistrel-batch |"
  echo "|---|---|---|---:|---:|---:|"
  for ((i = 0; i < n; i++)); do
    [ "${ops[i]}" = own ] && continue
    o=${ours[${ops[i]}]}
    if [ "${progs[i]}" = vistrel-batch ]; then ratio="1"
    elif [[ "${progs[i]}" == *start-up* || "${progs[i]}" == "cat (copy alone)" ]]; then ratio="-"
    else ratio=$(awk -v t="${best[i]}" -v o="$o" 'BEGIN { printf "%.2f", t / o }'); fi
    per=$(awk -v t="${best[i]}" -v mp="${mps[i]}" 'BEGIN { printf "%.4f", t / 1000 / mp }')
    printf '| %s | %s | %s | %s | %s | %s |\n' "${ops[i]}" "${progs[i]}" "${texts[i]}" "$(seconds "${best[i]}")" "$per" "$ratio"
  done
  echo
  echo "The batch row works through $nbatch different photographs instead (s per MP over all of them):"
  echo "vistrel-batch runs several files at once, ImageMagick's mogrify one after the other."
  echo
  echo "The operations are alike, not identical: the retinex programs differ in their scales and"
  echo "colour handling, ImageMagick's contrast and vips' linear map are fixed curves while"
  echo "\`contrast\` stretches around each channel's mean, and GIMP's figure includes its start-up"
  echo "(the start-up alone is the row below it). The PPM rows read and write a 72 MB binary PPM"
  echo "(JPEG only where named); \"cat (copy alone)\" is the cost of copying that file."
  echo
  echo "### Where a peer used to be faster"
  echo
  echo "The same runs as above, as our time divided by the peer's (below 1: vistrel-batch is"
  echo "faster); the goal is 0.9 or less, and for PPM to PPM twice the time of \`cat\` or less. The"
  echo "last column is the tool with its flushes to the disk off (the peers do not flush)."
  echo
  echo "| Operation | Peer | vistrel-batch / peer | Goal | Flush off / peer |"
  echo "|---|---|---:|---:|---:|"
  for row in "PPM to PPM|libvips|0.9" "PPM to PPM, brightness +40|libvips|0.9" "JPEG to PPM|djpeg|0.9" \
             "PPM to JPEG|cjpeg|0.9" "Brightness +40|libvips|0.9" "PNG level 6|libvips|0.9" "PPM to PPM|cat|2"; do
    IFS='|' read -r op peer goal <<<"$row"
    [ "$op" = "PNG level 6" ] && op="PPM to PNG, level 6"
    label=$op
    [ "$op" = "Brightness +40" ] && label="Brightness +40, JPEG to JPEG"
    p=$(best_of "$op" "$peer")
    [ -n "$p" ] || continue
    nf=$(best_of "$op" "vistrel-batch, flush off")
    nfr="-"
    [ -n "$nf" ] && nfr=$(awk -v o="$nf" -v p="$p" 'BEGIN { printf "%.2f", o / p }')
    printf '| %s | %s | %s | %s | %s |\n' "$label" "$peer" "$(awk -v o="${ours[$op]}" -v p="$p" 'BEGIN { printf "%.2f", o / p }')" "$goal" "$nfr"
  done
  echo
  echo "### Peak memory"
  echo
  echo "Resident peak of the whole process (GNU time's maximum resident set), one run each; the"
  echo "brightness and tint chains stream their rows, contrast needs the whole image first. The"
  echo "20000 x 20000 PNG holds 1.2 GB of pixels."
  echo
  echo "| Operation | Program | Command | Peak (MiB) | Time (s) |"
  echo "|---|---|---|---:|---:|"
  printf '%s\n' "${mem_rows[@]}"
  echo
  echo "### Each filter of vistrel-batch on the same photograph"
  echo
  echo "Whole runs as above; \"filter alone\" subtracts the run without a filter ($(seconds "$base") s: JPEG"
  echo "load and save); not for resampling, whose smaller output saves faster. Per megapixel of"
  echo "the 24-megapixel input."
  echo
  echo "| Filter | Time (s) | Filter alone (s) | Filter alone, s per MP |"
  echo "|---|---:|---:|---:|"
  for ((i = 0; i < n; i++)); do
    [ "${ops[i]}" = own ] || continue
    t=${best[i]}
    # A reduced image saves faster than the full one, so for resampling only the whole run counts.
    awk -v s="${texts[i]}" -v t="$t" -v b="$base" -v mp="$mp" 'BEGIN {
      t /= 1000; b /= 1000
      if (s ~ /^resample/) { printf "| `%s` | %.3f | - | - |\n", s, t; exit }
      d = t - b; if (d < 0) d = 0; printf "| `%s` | %.3f | %.3f | %.4f |\n", s, t, d, d / mp }'
  done
  echo "<!-- vistrel-batch comparison: end -->"
} >"$table"

mkdir -p "$(dirname "$doc")"
if [ -f "$doc" ] && grep -q '<!-- vistrel-batch comparison: begin' "$doc"; then
  awk -v tf="$table" '
    /<!-- vistrel-batch comparison: begin/ { while ((getline l < tf) > 0) print l; skip = 1; next }
    /<!-- vistrel-batch comparison: end/ { skip = 0; next }
    !skip { print }' "$doc" >"$work/doc.md"
  cp "$work/doc.md" "$doc"
else
  { [ -f "$doc" ] && { cat "$doc"; echo; } || printf '# Performance\n\n'; cat "$table"; } >"$work/doc.md"
  cp "$work/doc.md" "$doc"
fi
cat "$table"
