#!/usr/bin/env bash
# Start-up: time from the process start to the X server's MapNotify of the titled window, and
# resident memory one second after that map, for the launcher and for the floor (a frameless
# 300 x 400 window with one label in the same registered pixel font), runs interleaved.
# Usage: bench/startup-bench.sh [runs] [launcher]   (needs a build in ${BUILD_DIR:-build})
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
runs="${1:-10}"
launcher="${2:-$build/bin/tarnholm-launcher}"
cmake --build "$build" --target tarnholm-launcher bench_floor_window bench_map_timer >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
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

timer="$build/bench/bench_map_timer"
for _ in $(seq "$runs"); do
  "$timer" "Tarnholm 啟動器 v$version" "$launcher" >> "$work/launcher"
  "$timer" "floor" "$build/bench/bench_floor_window" >> "$work/floor"
done

summarise() {  # name file -> medians with their spread
  awk -v name="$1" '{print $1, $2}' "$2" | sort -n -k1 | awk -v name="$1" '
    { t[NR] = $1; r[NR] = $2 }
    END { printf "%-9s time median %6.1f ms (min %.1f, max %.1f)", name, t[int((NR + 1) / 2)], t[1], t[NR] }'
  sort -n -k2 "$2" | awk '
    { r[NR] = $2 }
    END { printf "   RSS median %5.1f MB (min %.1f, max %.1f)\n", r[int((NR + 1) / 2)] / 1024, r[1] / 1024, r[NR] / 1024 }'
}
summarise launcher "$work/launcher"
summarise floor "$work/floor"
paste "$work/launcher" "$work/floor" | awk '{ print $1 / $3, $2 / $4 }' > "$work/ratios"
sort -n -k1 "$work/ratios" | awk '{ t[NR] = $1 } END { printf "ratio     time median %.2fx (min %.2f, max %.2f)", t[int((NR + 1) / 2)], t[1], t[NR] }'
sort -n -k2 "$work/ratios" | awk '{ r[NR] = $2 } END { printf "   RSS median %.2fx (min %.2f, max %.2f), of the paired runs\n", r[int((NR + 1) / 2)], r[1], r[NR] }'
