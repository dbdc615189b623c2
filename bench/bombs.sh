#!/usr/bin/env bash
# The hostile files of fuzz/make_bombs.py given to vistrel-batch and to the application under
# each memory limit: none, `ulimit -v 4000000`, and memory cgroups of 1 and 3 GiB of the
# script's own (made below the script's cgroup and removed again; root and a writable
# hierarchy needed, else those rows are skipped). With --big, also the valid 65535 x 65535
# PNG. "none" runs only the files that the new code refuses early, and even then inside a
# safety cgroup (SAFETY_BYTES, 8 GiB by default): an older build that does not refuse them
# would take the machine. SAFETY_BYTES=0 runs them with no limit at all. Prints a Markdown table: file, bytes, claimed size, program, limit, how it ended,
# peak memory (resident size; the cgroup's peak, page cache included, for cgroups), seconds
# and the first line it printed.
# usage: bench/bombs.sh [BUILD_DIR (default build)] [--big] [--app]   (ONLY=part of a name: those files)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$repo/build"
big=0 app=0
for a in "$@"; do
  case "$a" in
    --big) big=1 ;;
    --app) app=1 ;;
    *) build="$(cd "$a" && pwd)" ;;
  esac
done
batch="$build/tools/vistrel-batch" gui="$build/app/vistrel"
[ -x "$batch" ] || { echo "bombs: no $batch" >&2; exit 2; }
safety=${SAFETY_BYTES:-8589934592}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$repo/fuzz/make_bombs.py" --budget "$work/in" >/dev/null || exit 2
if [ $big = 1 ]; then python3 "$repo/fuzz/make_bombs.py" --big "$work/in" >/dev/null || exit 2; fi

# name: claimed size, and whether "none" is measured (the new code refuses it early)
declare -A claimed=(
  [webp_anim_canvas_65535.webp]="65535 x 65535 canvas" [webp_lossless_16384_flat.webp]="16384 x 16384 (valid)"
  [webp_lossless_16384_cut.webp]="16384 x 16384" [j2k_flat_12000.j2k]="12000 x 12000 x 3 (valid)"
  [jpeg_progressive_24000.jpg]="24000 x 24000 progressive (valid)" [tiff_rgb4_14700.tif]="14700 x 14700 4-bit RGB"
  [png_zeros_65535.png]="65535 x 65535 (valid)")
declare -A unlimited=([webp_anim_canvas_65535.webp]=1 [webp_lossless_16384_cut.webp]=1 [tiff_rgb4_14700.tif]=1)

# The cgroup folder below which the script makes its own, and its kind.
own_v1=$(awk -F: '$2=="memory"{print $3}' /proc/self/cgroup)
if [ -n "$own_v1" ] && [ -d "/sys/fs/cgroup/memory$own_v1" ]; then
  cgbase="/sys/fs/cgroup/memory$own_v1" cgmax=memory.limit_in_bytes cgpeak=memory.max_usage_in_bytes
else
  cgbase="/sys/fs/cgroup$(awk -F: '$1=="0"{print $3}' /proc/self/cgroup)" cgmax=memory.max cgpeak=memory.peak
fi
cg_ok=0
if [ "$(id -u)" = 0 ] && mkdir "$cgbase/vx-bombs-probe-$$" 2>/dev/null; then
  [ -f "$cgbase/vx-bombs-probe-$$/$cgmax" ] && cg_ok=1
  rmdir "$cgbase/vx-bombs-probe-$$"
fi

# run LIMIT CMD...: sets result, peak (MiB), secs, msg
runs=0
run() {
  local limit=$1 bytes=0; shift
  case "$limit" in none) bytes=$safety ;; 1GiB) bytes=1073741824 ;; 3GiB) bytes=3221225472 ;; esac
  local start end rc tfile="$work/time" err="$work/err"
  start=$(date +%s.%N)
  if [ "$limit" = ulimit ] || { [ "$limit" = none ] && [ "$bytes" = 0 ]; }; then
    if [ "$limit" = ulimit ]; then
      (ulimit -v 4000000; exec /usr/bin/time -f %M -o "$tfile" "$@") >/dev/null 2>"$err"
    else
      /usr/bin/time -f %M -o "$tfile" "$@" >/dev/null 2>"$err"
    fi
    rc=$?
    peak=$(( $(tail -1 "$tfile") / 1024 ))
  else
    runs=$((runs + 1))
    local cg="$cgbase/vx-bombs-$$-$runs"
    mkdir "$cg" && echo "$bytes" > "$cg/$cgmax" || { result="no cgroup" peak=0 secs=0 msg=""; return; }
    ( echo "$BASHPID" > "$cg/cgroup.procs"; exec "$@" ) >/dev/null 2>"$err"
    rc=$?
    peak=$(( $(cat "$cg/$cgpeak") / 1048576 ))
    # what the run left behind in its cgroup (a virtual X server whose clean-up failed) goes too
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      while read -r p; do kill "$p" 2>/dev/null; done < "$cg/cgroup.procs"
      rmdir "$cg" 2>/dev/null && break
      sleep 0.3
    done
  fi
  end=$(date +%s.%N)
  secs=$(printf '%.1f' "$(echo "$end - $start" | bc)")
  case $rc in 0) result="exit 0" ;; 1) result="exit 1" ;; 137) result="killed (137)" ;; 124) result="still running" ;; *) result="exit $rc" ;; esac
  msg=$(grep -m1 -v -e '^QStandardPaths' -e '^$' "$err" | sed 's/^[^:]*: [^:]*: //' | cut -c1-110 | tr '|' '/')
}

# The application: starts on the file under a virtual X server and runs for APP_SECONDS (20 by
# default; APP_BIG_SECONDS, 150, for the big PNG): killed, or alive. Its peak resident size is
# sampled every second into $work/hwm.
cat > "$work/app.sh" <<'APP'
#!/usr/bin/env bash
"$1" "$2" &
pid=$!
hwm=0
for ((i = 0; i < $3; ++i)); do
  sleep 1
  h=$(awk '/VmHWM/{print $2}' "/proc/$pid/status" 2>/dev/null) || break
  [ -n "$h" ] && hwm=$h
  kill -0 "$pid" 2>/dev/null || break
done
echo "$hwm" > "$4"
if kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid"; exit 124; fi
wait "$pid"
APP
chmod +x "$work/app.sh"
app_cmd() {
  local f=$1 secs=${APP_SECONDS:-20}
  [ "$(basename "$f")" = png_zeros_65535.png ] && secs=${APP_BIG_SECONDS:-150}
  cmd=(xvfb-run -a -s "-screen 0 1280x800x24" "$work/app.sh" "$gui" "$f" "$secs" "$work/hwm")
}

echo "| file | bytes | claimed | program | limit | result | peak MiB | s | message |"
echo "|---|---|---|---|---|---|---|---|---|"
for f in "$work"/in/*; do
  name=$(basename "$f")
  [ -n "${claimed[$name]:-}" ] || continue
  [ -n "${ONLY:-}" ] && [[ $name != *"$ONLY"* ]] && continue
  limits=(ulimit)
  [ -n "${unlimited[$name]:-}" ] && { [ $cg_ok = 1 ] || [ "$safety" = 0 ]; } && limits=(none ulimit)
  [ $cg_ok = 1 ] && limits+=(1GiB 3GiB)
  for prog in batch app; do
    [ $prog = app ] && { [ $app = 1 ] && [ -x "$gui" ] || continue; }
    # (the tool would write a 12.9 GB image; the big PNG is the application's case)
    [ $prog = batch ] && [ "$name" = png_zeros_65535.png ] && continue
    for limit in "${limits[@]}"; do
      if [ $prog = batch ]; then
        run "$limit" "$batch" "$f" "$work/out.ppm"
        rm -f "$work/out.ppm"
      else
        app_cmd "$f"
        run "$limit" "${cmd[@]}"
        [ "$result" = "still running" ] && result="alive after ${secs%.*} s"
        # the cgroup's peak takes the virtual X server in; outside one, the application's own
        [ "$limit" = ulimit ] || { [ "$limit" = none ] && [ "$safety" = 0 ]; } && peak=$(( $(cat "$work/hwm") / 1024 ))
      fi
      lim=$limit
      [ "$limit" = none ] && [ "$safety" != 0 ] && lim="none ($((safety >> 30)) GiB safety cgroup)"
      [ "$limit" = ulimit ] && lim="ulimit -v 4000000"
      echo "| $name | $(stat -c %s "$f") | ${claimed[$name]} | $prog | $lim | $result | $peak | $secs | $msg |"
    done
  done
done
