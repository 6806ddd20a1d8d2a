#!/usr/bin/env python3
"""Runs the launcher against the local test world, from a launcher folder of its own."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    work = tempfile.mkdtemp(prefix="tarnholm-demo-")
    world_dir = os.path.join(work, "world")
    launcher_dir = os.path.join(work, "Tarnholm Launcher")
    os.makedirs(launcher_dir)
    for name in ("tarnholm-launcher", "tarnholm-signin"):
        src = os.path.join(ROOT, "build", "bin", name)
        if os.path.exists(src):
            shutil.copy2(src, launcher_dir)
    os.makedirs(world_dir)
    with open(os.path.join(world_dir, "scenario.json"), "w") as f:
        json.dump({"routes": {"/tarnholm/launcher.json": {"json": {
            "version": "1.0.9", "game_info": "{base}/game/manifest.json"}}}}, f)
    world = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "world", "world.py"),
                              "--dir", world_dir])
    endpoints = os.path.join(world_dir, "endpoints.json")
    while not os.path.exists(endpoints):
        time.sleep(0.05)
    env = dict(os.environ, TARNHOLM_ENDPOINTS=endpoints)
    env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="xdg-"))
    print("launcher folder:", launcher_dir)
    try:
        code = subprocess.call([os.path.join(launcher_dir, "tarnholm-launcher")], env=env)
    finally:
        world.kill()
    sys.exit(code)


if __name__ == "__main__":
    main()
