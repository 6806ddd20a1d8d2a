#!/usr/bin/env python3
"""Runs the launcher against the whole local test world, from a launcher folder of its own.

    demo.py                      the demo: world, launcher, and the game's record at the end
    demo.py --make-world STORE   builds the file store in STORE and prints the scenario (JSON)

The world plays every outside service: the launcher manifest, the game manifest, a small file
store (a version description, a game jar, the test game as a library, assets, natives, a few
game files), the server status and, through svc_auth.py, the sign-in services. The "game" is a
small Java program (tools/world/game/Game.java), compiled into the file store at start, that
records the command line it was started with (TARNHOLM_GAME_RECORD names the record file).
Tests use --make-world to walk the same world.
"""
import hashlib
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

GAME_VERSION = "1.20.1-tarnholm.3"
JAR = "versions\\tarnholm\\tarnholm.jar"
GAME_LIBRARY = "tarnholm/game/1.0/game-1.0.jar"
MAIN_CLASS = "tarnholm.game.Game"
SERVER = "play.tarnholm.example"
PLAYER = "Tarnholmer"
SIGN_IN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in</title>
<style>
 html, body { margin: 0; height: 100%; font-family: sans-serif; background: #f3f3f3; }
 a { display: flex; align-items: center; justify-content: center; height: 100%;
     color: #fff; background: #2f6fbd; font-size: 32px; text-decoration: none; }
</style></head>
<body><a id="signin" href="{base}/oauth20_desktop.srf?code=M.R3_BAY.demo-code&amp;lc=1033">Sign in as """ + PLAYER + """</a></body></html>
"""

VERSION_DESCRIPTION = {
    "arguments": {
        "game": [
            "--username", "${auth_player_name}", "--version", "${version_name}",
            "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
            "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
            "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
            "--xuid", "${auth_xuid}", "--userType", "${user_type}",
            "--versionType", "${version_type}",
            {"rules": [{"action": "allow", "features": {"is_demo_user": True}}],
             "value": "--demo"},
        ],
        "jvm": [
            {"rules": [{"action": "allow", "os": {"name": "windows"}}],
             "value": ["-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"]},
            "-Djava.library.path=${natives_directory}",
            "-Dminecraft.launcher.brand=${launcher_name}",
            "-Dminecraft.launcher.version=${launcher_version}",
            "-cp", "${classpath}",
        ],
    },
    "mainClass": MAIN_CLASS,
    "assetIndex": {"id": "tarnholm"},
    "patches": [{"id": "game", "version": "1.20.1"}],
    "libraries": [
        {"downloads": {"artifact": {"path": GAME_LIBRARY}}},
        {"downloads": {"artifact": {"path": "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"}},
         "rules": [{"action": "allow", "os": {"name": "windows"}}]},
    ],
}


def checksum(path):
    """The launcher's checksum text: the MD5 as one hexadecimal number without leading zeros."""
    with open(path, "rb") as f:
        return format(int(hashlib.md5(f.read()).hexdigest(), 16), "x")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def make_jar(jar, folder):
    os.makedirs(os.path.dirname(jar), exist_ok=True)
    subprocess.run(["jar", "cf", jar, "-C", folder, "."], check=True)


def make_store(store):
    """Fills the file store; returns the game manifest's "files" list."""
    if os.path.exists(store):
        shutil.rmtree(store)
    os.makedirs(store)
    with tempfile.TemporaryDirectory(prefix="tarnholm-game-") as build:
        classes = os.path.join(build, "classes")
        subprocess.run(["javac", "-d", classes, os.path.join(HERE, "game", "Game.java")], check=True)
        make_jar(os.path.join(store, "libraries", *GAME_LIBRARY.split("/")), classes)
        client = os.path.join(build, "client")
        write(os.path.join(client, "version.txt"), GAME_VERSION + "\n")
        make_jar(os.path.join(store, *JAR.split("\\")), client)
    write(os.path.join(store, "versions", "tarnholm", "tarnholm.json"),
          json.dumps(VERSION_DESCRIPTION, indent=1))
    write(os.path.join(store, "versions", "tarnholm", "natives-windows-x86_64", "README.txt"),
          "Native libraries of the game.\n")
    write(os.path.join(store, "assets", "indexes", "tarnholm.json"), '{"objects": {}}\n')
    write(os.path.join(store, "options.txt"), "lang:zh_tw\nguiScale:2\n")
    write(os.path.join(store, "config", "歡迎.txt"), "歡迎來到 Tarnholm！\n")
    files = []
    for folder, _, names in sorted(os.walk(store)):
        for name in sorted(names):
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, store).replace(os.sep, "\\")
            files.append({"path": rel, "checksum": checksum(full)})
    return files


def scenario(store, files):
    manifest = {
        "version": GAME_VERSION,
        "server": SERVER,
        "discord": "https://discord.example/tarnholm",
        "minecraftJar": JAR,
        "gameDir": "",
        "assetsDir": "assets",
        "librariesDir": "libraries",
        "files": files,
        "ignore_replace": ["options.txt"],
        "ignore_delete": ["saves/**", "screenshots/**", "logs/**", "launched.json"],
        "url": "{base}/store",
    }
    return {
        "routes": {
            "/tarnholm/launcher.json": {"json": {
                "version": "1.0.9", "game_info": "{base}/game/manifest.json",
                "update_pack": "{base}/tarnholm/update.zip"}},
            "/game/manifest.json": {"json": manifest},
            "/oauth20_authorize.srf": {"headers": {"Content-Type": "text/html; charset=utf-8"},
                                       "body": SIGN_IN_PAGE},
            "/2/*": {"json": {"online": True, "motd": {"clean": ["Tarnholm"]},
                              "players": {"online": 7, "max": 50}}},
        },
        "static": {"/store/": store},
        # The account page asks for a click, as the real one does, before the code redirect.
        "auth": {"values": {"name": PLAYER}},
    }


def bin_dir():
    build = os.environ.get("BUILD_DIR", "build")
    return os.path.join(ROOT, build, "bin") if not os.path.isabs(build) else os.path.join(build, "bin")


def game_running():
    """True while a process of the test game runs (Linux: its command line in /proc)."""
    for pid in os.listdir("/proc") if os.path.isdir("/proc") else []:
        try:
            with open(os.path.join("/proc", pid, "cmdline"), "rb") as f:
                if MAIN_CLASS.encode() in f.read():
                    return True
        except OSError:
            pass
    return False


JAVA_WRAPPER = """#!/bin/sh
# The demo's Java runtime: runs the real one and tells the demo whether the game started;
# the launcher sends the game's output to the null device, so it is kept here.
: > "{started}"
"{java}" "$@" > "{errors}" 2>&1
status=$?
echo "$status" > "{status}"
exit "$status"
"""


def own_display():
    """Starts a virtual X server (Xvfb) when no display is set; returns it and its name."""
    if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
        return None, None
    if shutil.which("Xvfb") is None:
        sys.exit("scripts/demo needs a display (DISPLAY is not set, and Xvfb is not installed)")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1920x1080x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        sys.exit("scripts/demo needs a display: DISPLAY is not set and Xvfb did not start")
    return server, ":" + number


def end_on_signal(signum, _frame):
    # SIGTERM and SIGHUP end the demo as Ctrl-C does, through the clean-up below.
    sys.exit(128 + signum)


def demo():
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, end_on_signal)
    work = tempfile.mkdtemp(prefix="tarnholm-demo-")
    children = []
    try:
        sys.exit(run_demo(work, children))
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(work, ignore_errors=True)


def run_demo(work, children):
    world_dir = os.path.join(work, "world")
    launcher_dir = os.path.join(work, "Tarnholm Launcher")
    os.makedirs(launcher_dir)
    for name in ("tarnholm-launcher", "tarnholm-signin"):
        src = os.path.join(bin_dir(), name)
        if os.path.exists(src):
            shutil.copy2(src, launcher_dir)
    os.makedirs(world_dir)
    store = os.path.join(work, "store")
    with open(os.path.join(world_dir, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump(scenario(store, make_store(store)), f, ensure_ascii=False)
    world = subprocess.Popen([sys.executable, os.path.join(HERE, "world.py"), "--dir", world_dir])
    children.append(world)
    endpoints = os.path.join(world_dir, "endpoints.json")
    while not os.path.exists(endpoints):
        if world.poll() is not None:
            sys.exit("the test world did not start")
        time.sleep(0.05)
    record = os.path.join(work, "game-started.json")
    env = dict(os.environ, TARNHOLM_ENDPOINTS=endpoints, TARNHOLM_GAME_RECORD=record)
    if not env.get("XDG_RUNTIME_DIR"):
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    server, display = own_display()
    if server is not None:
        children.append(server)
        env["DISPLAY"] = display
        print("No display is set: the demo runs on its own virtual X server (Xvfb) at " + display +
              "; see it with: import -display " + display + " -window root demo.png")
    java = shutil.which("java")
    game_started = os.path.join(work, "java-started")
    game_status = os.path.join(work, "java-status")
    game_errors = os.path.join(work, "java-errors")
    wrapper = os.path.join(work, "java", "java")
    if java is not None:
        write(wrapper, JAVA_WRAPPER.format(java=java, started=game_started, status=game_status,
                                           errors=game_errors))
        os.chmod(wrapper, 0o755)
    print("launcher folder:", launcher_dir)
    print("In the settings (設置) choose a Java runtime, for example", wrapper if java else "java",
          "(it runs " + java + " and tells the demo how the game ended)" if java else "")
    launcher = subprocess.Popen([os.path.join(launcher_dir, "tarnholm-launcher")], env=env)
    children.append(launcher)
    code = launcher.wait()
    # The launcher ends as soon as the game runs; wait for the game to record its start or end.
    deadline = time.time() + 20
    while code == 0 and not os.path.exists(record) and time.time() < deadline:
        if os.path.exists(game_status):
            break
        if not os.path.exists(game_started) and not game_running():
            break
        time.sleep(0.2)
    if os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            started = json.load(f)
        print("The game was started with:")
        print("  " + shlex.join(started["command"]))
    elif os.path.exists(game_started):
        print("The game did not start.", end=" ")
        if os.path.exists(game_status):
            with open(game_status, encoding="utf-8") as f:
                print("Java ended with status " + f.read().strip() + ":")
            with open(game_errors, encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines()[-5:]:
                    print("  " + line)
        else:
            print("Java is still running without it.")
        print("A heap too large for this machine stops it: lower 內存 (MB) in the settings (設置).")
    elif code == 0:
        print("No game was started.")
    return code


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--make-world":
        store = os.path.abspath(sys.argv[2])
        json.dump(scenario(store, make_store(store)), sys.stdout, ensure_ascii=False)
        return
    demo()


if __name__ == "__main__":
    main()
