#!/usr/bin/env bash
# The launcher's unzip of the update archive against `bsdtar -xf` of the same archive into an
# empty folder: wall time (median of the runs) and peak resident memory, for a large archive
# (about 200 MB in 2,000 files) and a small one (a tenth of it), to show that memory does not
# grow with the archive. An empty archive gives each program's own start-up cost and memory.
# Usage: bench/unzip-bench.sh [runs]   (needs a build in ${BUILD_DIR:-build})
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
runs="${1:-5}"
cmake --build "$build" --target bench_unzip_bench >/dev/null
driver="$build/bench/bench_unzip_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_archive() {  # name files -> $work/name.zip; files of 120 KB: 90 KB random, 30 KB of words
  python3 - "$work/$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]
for i in range(count):
    folder = os.path.join(root, "mods", "pack%02d" % (i % 20), "data")
    os.makedirs(folder, exist_ok=True)
    text = b" ".join(rng.choice(words) for _ in range(6000))[:30000]
    with open(os.path.join(folder, "file%04d.bin" % i), "wb") as f:
        f.write(rng.randbytes(90000) + text)
PY
  (cd "$work/$1" && zip -qr "../$1.zip" .)
  rm -rf "${work:?}/$1"
}

run() {  # tool archive -> "wall_s max_rss_kb user_s sys_s"
  local tool=$1 archive=$2 out="$work/out" copy="$work/copy.zip"
  rm -rf "$out" && mkdir "$out"
  cp "$archive" "$copy"  # the launcher deletes its archive after unpacking
  sync
  if [ "$tool" = launcher ]; then
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$driver" "$copy" "$out"
  else
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" bsdtar -xf "$copy" -C "$out"
  fi
  cat "$work/time"
}

summarise() {  # label file
  local cpu
  cpu=$(awk '{printf "%.2f\n", $3 + $4}' "$2" | sort -n | awk '{c[NR]=$1} END {print c[int((NR+1)/2)]}')
  sort -n -k1 "$2" | awk -v name="$1" -v cpu="$cpu" '{t[NR]=$1; r[NR]=$2} END {
    printf "%-18s wall median %5.2f s (min %.2f, max %.2f)  CPU median %5.2f s  peak RSS %5.1f MB\n",
      name, t[int((NR+1)/2)], t[1], t[NR], cpu, r[int((NR+1)/2)]/1024 }'
}

make_archive large 2000
make_archive small 200
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$work/empty.zip"
for size in large small empty; do
  archive="$work/$size.zip"
  printf '%s: %s KB in %s entries\n' "$size" "$(du -k "$archive" | cut -f1)" "$(python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$archive")"
  run launcher "$archive" >/dev/null  # warm the page cache
  : > "$work/launcher-$size"
  : > "$work/bsdtar-$size"
  for _ in $(seq "$runs"); do  # interleaved, so that drift of the machine hits both alike
    run launcher "$archive" >> "$work/launcher-$size"
    run bsdtar "$archive" >> "$work/bsdtar-$size"
  done
  summarise "launcher ($size)" "$work/launcher-$size"
  summarise "bsdtar ($size)" "$work/bsdtar-$size"
done
