#!/usr/bin/env bash
# Runs the options dialog's position test on a virtual X server under a real window manager
# (twm), whose frames the offscreen platform does not have: a position kept as the frame's
# came back shifted by the frame at every opening. The server listens on an abstract socket
# only and keeps no lock file, so nothing is written outside this test's folder. Skips (77)
# without Xvfb or twm.
set -u
test_program=$1
for tool in Xvfb twm; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
printf '%s "fixed"\n' TitleFont ResizeFont MenuFont IconFont IconManagerFont > "$work/twmrc"
Xvfb -nolock -nolisten unix -nolisten tcp -displayfd 5 -screen 0 1280x800x24 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "skipped: the virtual X server did not start"; cat "$work/xvfb.log"
  exit 77
fi
export DISPLAY=:$(cat "$work/display")
HOME=$work twm -f "$work/twmrc" 2>/dev/null &
pids+=($!)
sleep 1
QT_QPA_PLATFORM=xcb TMPDIR=$work XDG_RUNTIME_DIR=$work "$test_program" --gtest_filter=IOPreviewsTest.PositionKeptForTheNextDialog
