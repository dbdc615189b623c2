#!/usr/bin/env bash
# The batch tool's own cost per file when it is one task of a large array, before any image is
# opened: reading a list of a million names, sharding it, and for this task's part the output
# plan and the --skip-existing checks, over a folder of 100,000 placeholder outputs that are
# all up to date (so every file is skipped and nothing else runs). Compared with find, in the
# same run, listing and stat-ing the same 100,000 outputs. Prints a Markdown table in
# milliseconds per thousand files (median of five runs) with the ratio.
#
# The task's part is found with the tool's documented partition (computed here in Python), so
# that only its inputs and outputs need to exist. The placeholders hold one byte: an empty
# output is never taken as done.
# BUILD_DIR names the build folder (default: build-scalebench in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-$repo/build-scalebench}

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_build "$build" vistrel-batch -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
batch=$build/tools/vistrel-batch

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=${NAMES:-1000000}
shards=10

python3 - "$work" "$names" "$shards" <<'EOF'
import os, sys
work, names, shards = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
M = (1 << 64) - 1
def shard(b, n):
    h = 0xcbf29ce484222325
    for c in b:
        h = ((h ^ c) * 0x100000001b3) & M
    h ^= h >> 33; h = (h * 0xff51afd7ed558ccd) & M
    h ^= h >> 33; h = (h * 0xc4ceb9fe1a85ec53) & M
    h ^= h >> 33
    return (h * n) >> 64
os.makedirs(f"{work}/archive"); os.makedirs(f"{work}/out")
mine = 0
with open(f"{work}/list", "wb") as lst:
    for i in range(names):
        base = f"IMG_{i:07d}.jpg".encode()
        path = b"archive/" + base
        lst.write(path + b"\0")
        if shard(base, shards) == 0:
            mine += 1
            open(f"{work}/".encode() + path, "wb").close()
os.utime(f"{work}/archive", (1, 1))
for e in os.scandir(f"{work}/archive"):
    os.utime(e.path, (1000, 1000))
    with open(f"{work}/out/{e.name}", "wb") as f:
        f.write(b"x")
print(mine, file=open(f"{work}/mine", "w"))
EOF
mine=$(cat "$work/mine")
cd "$work"

# Listing and sharding alone: a part that holds next to nothing (the last of 2^32 - 1).
list_ms=$(median_ms "$batch" -d out --files-from list -0 --shard 4294967294/4294967295 --skip-existing --quiet)
# The whole task: the list, the part of shard 0 of 10, its plan and skip checks.
task_ms=$(median_ms "$batch" -d out --files-from list -0 --shard 0/$shards --skip-existing --quiet)
find_ms=$(median_ms find out -type f -printf '%T@ %s %p\n')
# The output plan and skip checks of the part, without the listing.
checks_ms=$(net "$task_ms" "$list_ms")

per() { awk -v ms="$1" -v n="$2" 'BEGIN { printf "%.3f", ms * 1000 / n }'; }
echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/ { print $2 }') GiB, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Names in the list: $names; this task's part (shard 0/$shards): $mine files with up-to-date outputs"
echo
echo "| step | total ms | ms per 1000 files | find, ms per 1000 files | ratio |"
echo "|---|---:|---:|---:|---:|"
echo "| read and shard the list (per listed name) | $list_ms | $(per "$list_ms" "$names") | | |"
echo "| plan and skip checks of the part (per file of the part) | $checks_ms | $(per "$checks_ms" "$mine") | $(per "$find_ms" "$mine") | $(awk -v a="$checks_ms" -v b="$find_ms" 'BEGIN { printf "%.2f", a / b }') |"
echo "| the whole task (per file of the part) | $task_ms | $(per "$task_ms" "$mine") | $(per "$find_ms" "$mine") | $(awk -v a="$task_ms" -v b="$find_ms" 'BEGIN { printf "%.2f", a / b }') |"
