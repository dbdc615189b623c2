#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer coverage, then runs every target at once, each for a while, on a copy of its seed
# corpus, with libFuzzer's memory limits on: 2 GiB of resident memory, and no single
# allocation above 1 GiB (which catches a decoder's buffer taken outside its budget).
# usage: fuzz/run_fuzz.sh [seconds per target, default 6] [build folder, default build-fuzz] [--merge]
#   --merge: afterwards, minimise each target's seeds plus what the run found back into
#            fuzz/corpus/<target> (the folders that tests/fuzz replays in every build).
# Inputs that crash are left in <build folder>/fuzz-artifacts/<target>/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
seconds="${1:-6}"
build="${2:-$repo/build-fuzz}"
merge="${3:-}"
# The target list of fuzz/targets.cmake.
mapfile -t targets < <(sed -n 's/^ *\([a-z0-9:]* .*\))\?$/\1/p' "$here/targets.cmake" \
  | tr ' ' '\n' | sed -n 's/^\([a-z0-9]*\):[0-9]*)\?$/\1/p')

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_FUZZ=ON -DVX_SANITIZE=address,undefined -DBUILD_TESTING=OFF -DVX_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" >/dev/null
fi
ninja -C "$build" "${targets[@]/#/fuzz/fuzz_}" >/dev/null

run_one() {
  local t=$1 work="$build/fuzz-corpus/$1" art="$build/fuzz-artifacts/$1"
  mkdir -p "$work" "$art"
  cp -n "$here/corpus/$t/"* "$work/" 2>/dev/null || true
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS="suppressions=$here/lsan.supp" \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -artifact_prefix="$art/" "$work" >"$build/fuzz-$t.log" 2>&1
}

declare -A pids
for t in "${targets[@]}"; do
  run_one "$t" & pids[$t]=$!
done

status=0
printf '| target | seconds | runs | result |\n|---|---|---|---|\n'
for t in "${targets[@]}"; do
  log="$build/fuzz-$t.log"
  if wait "${pids[$t]}"; then result=ok; else result="FAILED (see $log)"; status=1; fi
  runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  printf '| %s | %s | %s | %s |\n' "$t" "$seconds" "${runs:-?}" "$result"
done

if [ "$merge" = "--merge" ] && [ $status -eq 0 ]; then
  for t in "${targets[@]}"; do
    # Files with names of their own (seeds, reproducers) stay as they are; the rest, named by
    # libFuzzer after their hash, is replaced by the minimised union of it and the new finds.
    min="$build/fuzz-min/$t" pool="$build/fuzz-pool/$t"
    rm -rf "$min" "$pool" && mkdir -p "$min" "$pool"
    for f in "$here/corpus/$t/"*; do
      [ -f "$f" ] || continue
      if [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]]; then mv "$f" "$pool/"; else cp "$f" "$min/"; fi
    done
    cp -n "$build/fuzz-corpus/$t/"* "$pool/" 2>/dev/null || true
    "$build/fuzz/fuzz_$t" -merge=1 -timeout=10 -rss_limit_mb=2048 "$min" "$pool" \
      >"$build/fuzz-merge-$t.log" 2>&1
    cp -n "$min/"* "$here/corpus/$t/"
    echo "$t: $(ls "$here/corpus/$t" | wc -l) files after minimising"
  done
fi
exit $status
