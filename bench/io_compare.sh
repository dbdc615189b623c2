#!/usr/bin/env bash
# Compares our JPEG and PNG load and save with djpeg/cjpeg (libjpeg-turbo-progs) and
# ImageMagick's convert on the same 6000 x 4000 photograph, in the same run, with the same
# settings: JPEG quality 90 (slow integer DCT, 4:2:0, no Huffman optimisation), PNG zlib
# level 5 without filtering (ImageMagick -quality 50). Prints a Markdown table in
# milliseconds per megapixel with the ratios; the peers' times are the median of five runs
# of the command, ours the benchmark's mean over at least two seconds.
#
# Installs imagemagick, libjpeg-turbo-progs and plasma-workspace-wallpapers (the photographs)
# when missing; without a photograph it stops (io_bench alone then uses a synthetic image).
# BUILD_DIR names the build folder (default: build-iobench in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-$repo/build-iobench}

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_ensure_packages imagemagick libjpeg-turbo-progs -- plasma-workspace-wallpapers
IM=$(bench_imagemagick)
bench_build "$build" io_bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best=$(bench_largest_wallpaper)
if [ -n "$best" ]; then
  origin=$(bench_photo_ppm "$IM" "$best" "$work/photo.ppm")
  cjpeg -quality 90 -outfile "$work/photo.jpg" "$work/photo.ppm"
  "$IM" "$work/photo.ppm" -quality 50 "$work/photo.png"
  export VX_BENCH_JPEG="$work/photo.jpg" VX_BENCH_PNG="$work/photo.png"
else
  # The peers need the same files; io_bench alone can still run on its synthetic image.
  echo "no photograph available: install plasma-workspace-wallpapers" >&2
  exit 1
fi

"$build/bench/io_bench" --benchmark_format=json >"$work/ours.json" 2>/dev/null
"$IM" "$work/photo.ppm" "$work/photo.mpc"

python3 - "$work" "$IM" "$origin" <<'PY'
import json, os, statistics, subprocess, sys, time
work, im, origin = sys.argv[1], sys.argv[2], sys.argv[3]
mp = 6000 * 4000 / 1e6

def timed(cmd, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1000 / mp

ours = {b["name"].split("/")[0]: b["real_time"] / mp for b in json.load(open(os.path.join(work, "ours.json")))["benchmarks"]}
j, p, ppm, mpc = (os.path.join(work, n) for n in ("photo.jpg", "photo.png", "photo.ppm", "photo.mpc"))
out = os.path.join(work, "out")
peers = {
    "JPEG load": ("djpeg", timed(["djpeg", "-outfile", os.devnull, j]), timed([im, j, "null:"])),
    "JPEG save": ("cjpeg", timed(["cjpeg", "-quality", "90", "-outfile", out + ".jpg", ppm]),
                  timed([im, mpc, "-quality", "90", out + ".jpg"])),
    "PNG load": (None, None, timed([im, p, "null:"])),
    "PNG save": (None, None, timed([im, mpc, "-quality", "50", out + ".png"])),
}
names = {"JPEG load": "BM_JpegLoad", "JPEG save": "BM_JpegSave", "PNG load": "BM_PngLoad", "PNG save": "BM_PngSave"}
reuse = {"JPEG load": "BM_JpegLoadReuse", "PNG load": "BM_PngLoadReuse"}
print(f"Image: {origin}; nproc {os.cpu_count()}; times in ms per megapixel.\n")
print("| operation | ours | libjpeg-turbo tool | ours / tool | ImageMagick | ours / ImageMagick |")
print("|---|---|---|---|---|---|")
for op, (tool, t_tool, t_im) in peers.items():
    o = ours[names[op]]
    tool_cells = f"{t_tool:.2f} ({tool}) | {o / t_tool:.2f}" if tool else "- | -"
    print(f"| {op} | {o:.2f} | {tool_cells} | {t_im:.2f} | {o / t_im:.2f} |")
    if op in reuse:
        r = ours[reuse[op]]
        tool_cells = f"{t_tool:.2f} ({tool}) | {r / t_tool:.2f}" if tool else "- | -"
        print(f"| {op}, into a bitmap of that size | {r:.2f} | {tool_cells} | {t_im:.2f} | {r / t_im:.2f} |")
print(f"| JPEG load through LoadFromFile | {ours['BM_JpegLoadFromFile']:.2f} | | | | |")
PY
