#!/usr/bin/env python3
"""Game-file synchronisation against its yardsticks, side by side in one run.

    bench/sync-bench.py [--scale F] [--runs N] [--case K]...   (needs a build in ${BUILD_DIR:-build})

1. A run over a game folder of 5,000 up-to-date files (2 GB) against md5sum over the same files.
2. A run that fetches 1,000 files (200 MB) from the local test world against one curl process
   fetching the same list one after another over its one kept-alive connection, and against that
   curl followed by md5sum over the fetched files.
3. Peak resident memory of a run that hashes one 1 GB file, beside that of a run over an empty
   folder.
4. A run over 100,000 small up-to-date listed files (2 KB each, 1,000 folders) against md5sum
   over the same files, interleaved, with the run's peak resident memory (not scaled; at least
   5 runs).
--scale shrinks every size (0.1: a tenth of the bytes, same file counts). Times are the best of
--runs (case 2: median, min and max of --runs interleaved runs), with warm file caches on both
sides.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"))
DRIVER = os.path.join(BUILD, "bench", "bench_sync_bench")


def checksum(data):
    return hashlib.md5(data).hexdigest().lstrip("0") or "0"


def make_files(folder, count, size, per_folder=100):
    """count files of size random bytes below folder; returns the manifest's "files"."""
    files = []
    chunk = os.urandom(size + count)
    for i in range(count):
        rel = ["d%03d" % (i // per_folder), "f%05d.bin" % i]
        data = chunk[i:i + size]
        path = os.path.join(folder, *rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files.append({"path": "\\".join(rel), "checksum": checksum(data)})
    return files


def manifest(work, files, url="https://127.0.0.1:1/"):
    path = os.path.join(work, "manifest.json")
    with open(path, "w") as f:
        json.dump({"files": files, "ignore_replace": [], "ignore_delete": [], "url": url}, f)
    return path


def drive(launcher, manifest_file, env=None):
    """(result, wall seconds of the whole process, peak RSS kB, RSS before the run kB, seconds
    of the run alone by the driver's clock: the start-up and the manifest's parse left out)"""
    t0 = time.perf_counter()
    out = subprocess.run([DRIVER, launcher, manifest_file], capture_output=True, text=True, env=env)
    wall = time.perf_counter() - t0
    result, run, peak, before = out.stdout.split()
    return result, wall, int(peak), int(before), float(run)


def timed(cmd, **kw):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t0


def warm(folder):
    subprocess.run(["sh", "-c", "find . -type f -print0 | xargs -0 cat > /dev/null"], cwd=folder, check=True)


def bench_scan(work, scale, runs):
    launcher = os.path.join(work, "scan")
    game = os.path.join(launcher, "minecraft")
    count, size = 5000, int(400 * 1024 * scale)
    files = make_files(game, count, size)
    m = manifest(work, files)
    warm(game)
    ours, theirs = [], []
    for _ in range(runs):
        theirs.append(timed(["sh", "-c", "find . -type f -print0 | xargs -0 md5sum"], cwd=game))
        result, wall, _, _, _ = drive(launcher, m)
        assert result == "success", result
        ours.append(wall)
    shutil.rmtree(launcher)
    return count, count * size, min(ours), min(theirs)


def start_world(work):
    folder = os.path.join(work, "world")
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "world", "world.py"), "--dir", folder],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    endpoints = os.path.join(folder, "endpoints.json")
    while not os.path.exists(endpoints):
        time.sleep(0.05)
    with open(endpoints) as f:
        return proc, folder, json.load(f)


def spread(times):
    """median (min to max) of a list of seconds"""
    t = sorted(times)
    return "%.2f s (%.2f to %.2f)" % (t[len(t) // 2], t[0], t[-1])


def bench_fetch(work, scale, runs):
    store = os.path.join(work, "store")
    count, size = 1000, int(200 * 1024 * scale)
    files = make_files(store, count, size)
    proc, world, endpoints = start_world(work)
    try:
        with open(os.path.join(world, "scenario.json"), "w") as f:
            json.dump({"static": {"/files/": store}}, f)
        base = endpoints["base"] + "/files/"
        m = manifest(work, files, base)
        env = dict(os.environ, TARNHOLM_ENDPOINTS=os.path.join(world, "endpoints.json"))
        out = os.path.join(work, "curl-out")
        config = os.path.join(work, "curl.cfg")
        with open(config, "w") as f:
            for i, entry in enumerate(files):
                f.write('url = "%s%s"\noutput = "%s/%d"\n' % (base, entry["path"].replace("\\", "/"), out, i))
        curl = "curl -sSf --cacert '%s' -K '%s'" % (endpoints["ca_file"], config)
        md5 = "md5sum '%s'/* > /dev/null" % out
        warm(store)
        ours, theirs, theirs_md5 = [], [], []
        # Interleaved, so that a busy moment of the machine falls on every side alike.
        for _ in range(runs):
            for times, command in ((theirs, curl), (theirs_md5, curl + " && " + md5)):
                os.makedirs(out, exist_ok=True)
                times.append(timed(["sh", "-c", command]))
                shutil.rmtree(out)
            launcher = os.path.join(work, "fetch")
            result, wall, _, _, _ = drive(launcher, m, env)
            assert result == "success", result
            ours.append(wall)
            shutil.rmtree(launcher)
        # The log of the last run: every file came over the run's one connection.
        with open(os.path.join(world, "requests.jsonl")) as f:
            last = [json.loads(line) for line in f][-count:]
        connections = len({r["peer"] for r in last})
    finally:
        proc.kill()
        proc.wait()
    return count, count * size, ours, theirs, theirs_md5, connections


MD5SUM = "find . -type f -print0 | xargs -0 md5sum > /dev/null"


def bench_small_scan(work, runs, count=100000, size=2048):
    launcher = os.path.join(work, "small")
    game = os.path.join(launcher, "minecraft")
    m = manifest(work, make_files(game, count, size))
    warm(game)
    ours, runs_alone, theirs, peaks = [], [], [], []
    for _ in range(runs):
        theirs.append(timed(["sh", "-c", MD5SUM], cwd=game))
        result, wall, peak, _, run = drive(launcher, m)
        assert result == "success", result
        ours.append(wall)
        runs_alone.append(run)
        peaks.append(peak / 1024)
    shutil.rmtree(launcher)
    return count, ours, runs_alone, theirs, peaks


def bench_memory(work, scale):
    launcher = os.path.join(work, "big")
    files = make_big(os.path.join(launcher, "minecraft"), int((1 << 30) * scale))
    result, _, peak, before, _ = drive(launcher, manifest(work, files))
    assert result == "success", result
    shutil.rmtree(launcher)
    empty = os.path.join(work, "empty")
    result, _, floor, _, _ = drive(empty, manifest(work, []))
    assert result == "success", result
    return peak, before, floor


def make_big(game, size):
    os.makedirs(game, exist_ok=True)
    h = hashlib.md5()
    block = os.urandom(1 << 20)
    with open(os.path.join(game, "big.bin"), "wb") as f:
        left = size
        while left > 0:
            part = block[:min(left, len(block))]
            f.write(part)
            h.update(part)
            left -= len(part)
    return [{"path": "big.bin", "checksum": h.hexdigest().lstrip("0") or "0"}]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--case", type=int, action="append", choices=[1, 2, 3, 4],
                    help="only this case (may be repeated); all by default")
    args = ap.parse_args()
    cases = set(args.case or [1, 2, 3, 4])
    subprocess.run(["cmake", "--build", BUILD, "--target", "bench_sync_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="sync-bench-")
    try:
        if 1 in cases:
            n, size, ours, theirs = bench_scan(work, args.scale, args.runs)
            print("1. scan %d files, %.0f MB: launcher %.2f s, md5sum %.2f s, ratio %.2f (goal <= 1.15)"
                  % (n, size / 1e6, ours, theirs, ours / theirs))
        if 2 in cases:
            n, size, ours, theirs, theirs_md5, connections = bench_fetch(work, args.scale, args.runs)
            median = lambda t: sorted(t)[len(t) // 2]
            print("2. fetch %d files, %.0f MB over %d connection(s), median (min to max) of %d runs:\n"
                  "   launcher %s; curl %s, ratio %.2f (goal <= 1.2);\n"
                  "   curl + md5sum %s, ratio %.2f (goal <= 1.0)"
                  % (n, size / 1e6, connections, len(ours), spread(ours), spread(theirs),
                     median(ours) / median(theirs), spread(theirs_md5), median(ours) / median(theirs_md5)))
        if 3 in cases:
            peak, before, floor = bench_memory(work, args.scale)
            print("3. hash %.0f MB: peak RSS %.1f MB (before the run %.1f MB; run over an empty folder %.1f MB)"
                  " (goal < 64 MB)" % ((1 << 30) * args.scale / 1e6, peak / 1024, before / 1024, floor / 1024))
        if 4 in cases:
            n, ours, alone, theirs, peaks = bench_small_scan(work, max(args.runs, 5))
            ratios = sorted(o / t for o, t in zip(ours, theirs))
            alone_ratios = sorted(a / t for a, t in zip(alone, theirs))
            print("4. scan %d small files, median (min to max) of %d interleaved runs:\n"
                  "   launcher %s; `%s` %s; ratio of each pair %.2f (%.2f to %.2f) (goal <= 1.1);\n"
                  "   the run alone (no start-up, no parse) %s, ratio of each pair %.2f (%.2f to %.2f);\n"
                  "   peak RSS %.1f to %.1f MB (goal < 80 MB)"
                  % (n, len(ours), spread(ours), MD5SUM, spread(theirs), ratios[len(ratios) // 2],
                     ratios[0], ratios[-1], spread(alone), alone_ratios[len(alone_ratios) // 2],
                     alone_ratios[0], alone_ratios[-1], min(peaks), max(peaks)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
