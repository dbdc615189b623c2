#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer coverage, then runs each one for a while on a copy of its seed corpus.
# usage: fuzz/run_fuzz.sh [seconds per target, default 6] [build folder, default build-fuzz]
# Inputs that crash are left in <build folder>/fuzz-artifacts/<target>/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
seconds="${1:-6}"
build="${2:-$repo/build-fuzz}"
targets=(jpeg png tiff gif jp2 webp bmp pnm tga pcx detect)

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_FUZZ=ON -DVX_SANITIZE=address,undefined -DBUILD_TESTING=OFF -DVX_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" >/dev/null
fi
ninja -C "$build" "${targets[@]/#/fuzz/fuzz_}" >/dev/null

status=0
printf '| target | seconds | runs | result |\n|---|---|---|---|\n'
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  art="$build/fuzz-artifacts/$t"
  mkdir -p "$work" "$art"
  cp -n "$here/corpus/$t/"* "$work/" 2>/dev/null || true
  log="$build/fuzz-$t.log"
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
     "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$art/" "$work" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log)"
    status=1
  fi
  runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  printf '| %s | %s | %s | %s |\n' "$t" "$seconds" "${runs:-?}" "$result"
done
exit $status
