#!/usr/bin/env bash
# Wall time from process start to the loading window on screen, and resident memory with it
# open, for the launcher and for a bare Qt window of the same size (the floor).
# Usage: bench/startup-bench.sh [runs]   (needs a build in ${BUILD_DIR:-build})
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
runs="${1:-10}"
cmake --build "$build" --target tarnholm-launcher bench_floor_window >/dev/null
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
while [ ! -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work"
# A world that never answers keeps the launcher on its loading window.
python3 tools/world/world.py --dir "$work/world" >/dev/null 2>&1 &
while [ ! -f "$work/world/endpoints.json" ]; do sleep 0.05; done
echo '{"routes":{"/tarnholm/launcher.json":{"hang":true}}}' > "$work/world/scenario.json"
export TARNHOLM_ENDPOINTS="$work/world/endpoints.json"

measure() {  # program title -> "ms rss_kb"
  local program=$1 title=$2
  local start end pid wid rss
  start=$(date +%s%N)
  "$program" >/dev/null 2>&1 &
  pid=$!
  until wid=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1) && [ -n "$wid" ]; do
    sleep 0.005
  done
  end=$(date +%s%N)
  sleep 1  # let it settle before reading its memory
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$(( (end - start) / 1000000 )) $rss"
}

summarise() {  # name file
  sort -n -k1 "$2" | awk -v name="$1" '{t[NR]=$1; r[NR]=$2} END {
    printf "%-10s median %5d ms  (min %d, max %d)  median RSS %6.1f MB\n", name, t[int((NR+1)/2)], t[1], t[NR], r[int((NR+1)/2)]/1024 }'
}

for _ in $(seq "$runs"); do
  measure "$build/bin/tarnholm-launcher" "Tarnholm 啟動器 v1.0.9" >> "$work/launcher"
  measure "$build/bench/bench_floor_window" "floor" >> "$work/floor"
done
summarise launcher "$work/launcher"
summarise floor "$work/floor"
