#!/usr/bin/env bash
# Side-by-side timing of the automatic enhancements against peers doing similar jobs, in one run
# on one 6000 x 4000 photograph-like image:
#   auto enhance 2  vs  GIMP's retinex plug-in (batch mode) and G'MIC's retinex
#   auto enhance 3  vs  OpenCV's retina tone mapping (bioinspired module)
#   auto enhance 1  vs  one contrast pass of our own
# Peers are installed here with apt-get (gimp, gmic, libopencv-contrib-dev); a peer that cannot
# be installed or run is reported as such. Prints a Markdown table.
#
# Usage: bench/autoenhance_compare.sh [BUILD_DIR]   (default: build; the benchmark is built there)
set -u
cd "$(dirname "$0")/.."
BUILD=${1:-build}
W=6000
H=4000
RUNS=3

if ! command -v ninja >/dev/null || ! ninja -C "$BUILD" autoenhance_bench >/dev/null; then
  echo "cannot build autoenhance_bench in $BUILD" >&2
  exit 1
fi
BENCH=$BUILD/bench/autoenhance_bench

# Peers, only for this benchmark.
if [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gimp gmic libopencv-contrib-dev \
    >/dev/null 2>&1 || echo "note: apt-get could not install every peer" >&2
else
  echo "note: not root, peers are used only if already installed" >&2
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
IMG=$WORK/photo.ppm
"$BENCH" --write-ppm "$IMG" $W $H || { echo "cannot write the test image" >&2; exit 1; }
MP=$(awk -v w=$W -v h=$H 'BEGIN { printf "%.1f", w * h / 1e6 }')

TIME=$(command -v /usr/bin/time || true)
# Peak resident size in MiB of a command (its waited-for children included), or "n/a".
peak_of() {
  if [ -z "$TIME" ]; then echo n/a; return; fi
  "$TIME" -f '%M' -o "$WORK/rss" "$@" >/dev/null 2>&1 || { echo n/a; return; }
  awk '{ printf "%.0f", $1 / 1024 }' "$WORK/rss"
}
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
min() { printf '%s\n' "$@" | sort -g | head -n1; }

# --- ours
declare -A T1 TA PEAK PEAKTOT
for f in ae1 ae2 ae3 contrast; do
  T1[$f]=$("$BENCH" --time $f $W $H 1 $RUNS)
  TA[$f]=$("$BENCH" --time $f $W $H 0 $RUNS)
  line=$("$BENCH" --peak $f $W $H 0)
  PEAK[$f]=$(sed -n 's/.*filter_peak_extra_MiB=\([0-9.]*\).*/\1/p' <<<"$line")
  PEAKTOT[$f]=$(awk -v l="$line" 'BEGIN { split(l, a, /image_rss_MiB=|filter_peak_extra_MiB=/); printf "%.0f", a[2] + a[3] }')
done

# --- GIMP: retinex plug-in in batch mode; the time of a run that only loads the image is
# subtracted. The plug-in runs on one thread.
GIMP_T=unavailable GIMP_PEAK=n/a
if command -v gimp-console-2.10 >/dev/null || command -v gimp-console >/dev/null; then
  GIMPC=$(command -v gimp-console-2.10 || command -v gimp-console)
  export HOME=$WORK/home
  mkdir -p "$HOME"
  gimp_run() {  # $1 = 1 to apply the retinex plug-in
    local op=''
    [ "$1" = 1 ] && op='(plug-in-retinex RUN-NONINTERACTIVE image drawable 240 3 0 1.2)'
    "$GIMPC" -i -d -f -n -b "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$IMG\" \"$IMG\")))
      (drawable (car (gimp-image-get-active-layer image)))) $op (gimp-image-delete image))" -b '(gimp-quit 0)'
  }
  gimp_run 0 >/dev/null 2>&1  # first start sets up the profile
  t0=$(now); gimp_run 0 >/dev/null 2>&1; base=$(sub "$(now)" "$t0")
  t0=$(now)
  if gimp_run 1 2>&1 | grep -q 'executed successfully'; then
    GIMP_T=$(sub "$(sub "$(now)" "$t0")" "$base")
    GIMP_PEAK=$(peak_of bash -c "$(declare -f gimp_run); GIMPC='$GIMPC'; IMG='$IMG'; gimp_run 1")
  else
    GIMP_T="failed to run"
  fi
fi

# --- G'MIC: retinex with its default parameters, timed by G'MIC itself; all threads.
GMIC_T=unavailable GMIC_PEAK=n/a
if command -v gmic >/dev/null; then
  out=$(gmic -v -1 "$IMG" tic retinex 1,hsv,1,1,15,80,250 toc rm 2>&1 | sed 's/\x1b\[[0-9;]*m//g')
  GMIC_T=$(sed -n 's/.*Elapsed time: \([0-9.]*\) s.*/\1/p' <<<"$out" | tail -n1)
  if [ -n "$GMIC_T" ]; then
    GMIC_PEAK=$(peak_of gmic -v -1 "$IMG" retinex 1,hsv,1,1,15,80,250 rm)
  else
    GMIC_T="failed to run"
  fi
fi

# --- OpenCV: retina tone mapping through a small harness, compiled only when the library is here.
CV_T=unavailable CV_T1=unavailable CV_PEAK=n/a
if [ -f /usr/include/opencv4/opencv2/bioinspired.hpp ] && ls /usr/lib/*/libopencv_bioinspired.so >/dev/null 2>&1; then
  if g++ -O2 -std=c++17 -I/usr/include/opencv4 bench/peers/opencv_retina_tonemap.cpp -o "$WORK/cv_retina" \
      -lopencv_bioinspired -lopencv_core 2>"$WORK/cv.log"; then
    CV_T=$("$WORK/cv_retina" "$IMG" $RUNS 0 || echo "failed to run")
    CV_T1=$("$WORK/cv_retina" "$IMG" 1 1 || echo "failed to run")
    CV_PEAK=$(peak_of "$WORK/cv_retina" "$IMG" 1 0)
  else
    CV_T="failed to build"
  fi
fi

ratio() {  # peer time / our time, when both are numbers
  awk -v p="$1" -v o="$2" 'BEGIN { if (p + 0 > 0 && o + 0 > 0) printf "%.1fx", p / o; else print "-" }'
}
spmp() { awk -v t="$1" -v mp="$MP" 'BEGIN { if (t + 0 > 0) printf "%.3f", t / mp; else print t }'; }

echo "Machine: nproc $(nproc), $(uname -m); image ${W}x${H} (${MP} MP) photograph-like; best of $RUNS runs for ours."
echo
echo "| filter | 1 thread s (s/MP) | all threads s (s/MP) | filter peak extra MiB | process peak MiB |"
echo "|---|---|---|---|---|"
for f in ae1 ae2 ae3 contrast; do
  echo "| $f | ${T1[$f]} ($(spmp "${T1[$f]}")) | ${TA[$f]} ($(spmp "${TA[$f]}")) | ${PEAK[$f]} | ${PEAKTOT[$f]} |"
done
echo
echo "| comparison | peer time s | our time s (all threads) | peer / ours | goal | peer process peak MiB |"
echo "|---|---|---|---|---|---|"
BEST=$(min "$(awk -v g="$GIMP_T" 'BEGIN { print (g + 0 > 0) ? g : 1e30 }')" \
            "$(awk -v g="$GMIC_T" 'BEGIN { print (g + 0 > 0) ? g : 1e30 }')")
echo "| AE2 vs GIMP retinex (1 thread, batch) | $GIMP_T | ${TA[ae2]} | $(ratio "$GIMP_T" "${TA[ae2]}") | | $GIMP_PEAK |"
echo "| AE2 vs G'MIC retinex (all threads) | $GMIC_T | ${TA[ae2]} | $(ratio "$GMIC_T" "${TA[ae2]}") | | $GMIC_PEAK |"
echo "| AE2 vs faster of GIMP and G'MIC | $(awk -v b="$BEST" 'BEGIN { print (b < 1e29) ? b : "unavailable" }') | ${TA[ae2]} | $(ratio "$BEST" "${TA[ae2]}") | >= 5x | |"
echo "| AE3 vs OpenCV retina tone mapping (all threads) | $CV_T | ${TA[ae3]} | $(ratio "$CV_T" "${TA[ae3]}") | >= 3x | $CV_PEAK |"
echo "| AE3 vs OpenCV retina tone mapping (1 thread) | $CV_T1 | ${T1[ae3]} (1 thread) | $(ratio "$CV_T1" "${T1[ae3]}") | | |"
echo "| AE1 vs one contrast pass (all threads) | ${TA[contrast]} | ${TA[ae1]} | ours / peer $(ratio "${TA[ae1]}" "${TA[contrast]}") | ours / peer <= 3x | ${PEAKTOT[contrast]} |"
echo "| AE1 vs one contrast pass (1 thread) | ${T1[contrast]} | ${T1[ae1]} (1 thread) | ours / peer $(ratio "${T1[ae1]}" "${T1[contrast]}") | | |"
