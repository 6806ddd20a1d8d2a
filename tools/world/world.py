#!/usr/bin/env python3
"""The local test world: one HTTPS server on 127.0.0.1 that plays every outside service.

    world.py --dir DIR [--scenario FILE]

It makes a test CA and a server certificate in DIR, listens on a free port (HTTPS, plus one
plain-HTTP port for scheme-changing redirects, plus one HTTPS port whose certificate, from the
same CA, names another host), and writes DIR/endpoints.json for the launcher
(TARNHOLM_ENDPOINTS) once it is ready. The scenario (DIR/scenario.json unless --scenario names
another file) is read again for every request, so a test changes the answers by rewriting it.

Scenario:
  {"routes": {"/path": ANSWER, "POST /path": ANSWER, "/prefix/*": ANSWER, ...},
   "static": {"/files/": "/some/folder"}}      # GET /files/<percent-encoded path> from a folder
ANSWER:
  {"status": 200, "headers": {"Content-Type": "..."}, "body": "text" | "json": {...} |
   "file": "/path" | "body_b64": "...", "redirect": "url", "delay": seconds, "hang": true,
   "drop": true, "drop_kept": true, "sequence": [ANSWER, ...], "hold": "/path"}
   # drop: close the connection without an answer; drop_kept: the same, but only on a connection
   # that has answered an earlier request (a kept-alive connection that the server gave up);
   # sequence: one answer per request, the last repeats; hold: answer once that file exists
   # (120 s at most)
In texts, {base} is https://127.0.0.1:PORT, {http_base} the plain-HTTP address and
{other_host_base} the address whose certificate names another host.

Every request is appended to DIR/requests.jsonl as one JSON line (method, path, query, headers,
body as text and base64, the client's port "peer" and "kept": how many requests the same
connection carried before). Modules tools/world/svc_*.py may define handle(world, req) -> answer or
None; they are asked first, in name order.
"""
import argparse
import base64
import glob
import importlib.util
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


def run_quietly(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_server_certificate(folder, name, ca_pem, ca_key, subject, alt_names):
    key = os.path.join(folder, name + ".key")
    csr = os.path.join(folder, name + ".csr")
    pem = os.path.join(folder, name + ".pem")
    ext = os.path.join(folder, name + ".ext")
    run_quietly("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + subject)
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % alt_names)
    run_quietly("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                "-CAcreateserial", "-out", pem, "-days", "30", "-extfile", ext)
    return pem, key


def make_certificates(folder):
    ca_key = os.path.join(folder, "ca.key")
    ca_pem = os.path.join(folder, "ca.pem")
    run_quietly("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "30", "-subj", "/CN=Tarnholm Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    server = make_server_certificate(folder, "server", ca_pem, ca_key, "127.0.0.1",
                                     "IP:127.0.0.1,DNS:localhost")
    # Trusted, current, for a server: everything right but the name.
    other = make_server_certificate(folder, "other-host", ca_pem, ca_key, "other.tarnholm.test",
                                    "DNS:other.tarnholm.test")
    return ca_pem, server, other


class World:
    def __init__(self, folder, scenario_file):
        self.folder = folder
        self.scenario_file = scenario_file
        self.base = ""
        self.http_base = ""
        self.other_host_base = ""
        self.lock = threading.Lock()
        self.counters = {}
        self.state = {}  # for service modules
        self.modules = []
        for path in sorted(glob.glob(os.path.join(HERE, "svc_*.py"))):
            spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
            mod = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(mod)
            self.modules.append(mod)

    def scenario(self):
        try:
            with open(self.scenario_file, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def subst(self, text):
        return (text.replace("{base}", self.base).replace("{http_base}", self.http_base)
                .replace("{other_host_base}", self.other_host_base))

    def record(self, req):
        line = json.dumps(req, ensure_ascii=False)
        with self.lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def next_in_sequence(self, key, answers):
        with self.lock:
            n = self.counters.get(key, 0)
            self.counters[key] = n + 1
        return answers[min(n, len(answers) - 1)]

    def find_answer(self, req):
        for mod in self.modules:
            handle = getattr(mod, "handle", None)
            if handle:
                answer = handle(self, req)
                if answer is not None:
                    return answer
        sc = self.scenario()
        routes = sc.get("routes", {})
        path, method = req["path"], req["method"]
        full = path + ("?" + req["query"] if req["query"] else "")
        for key in (method + " " + full, full, method + " " + path, path):
            if key in routes:
                return self.resolve(key, routes[key])
        for key, answer in routes.items():
            k = key.split(" ", 1)[-1]
            m = key.split(" ", 1)[0] if " " in key else None
            if k.endswith("*") and path.startswith(k[:-1]) and (m is None or m == method):
                return self.resolve(key, answer)
        for prefix, folder in sc.get("static", {}).items():
            if path.startswith(prefix) and method == "GET":
                rel = urllib.parse.unquote(path[len(prefix):])
                target = os.path.realpath(os.path.join(folder, rel))
                if target.startswith(os.path.realpath(folder) + os.sep) and os.path.isfile(target):
                    return {"status": 200, "file": target}
                return {"status": 404, "body": "not found"}
        return {"status": 404, "body": "no route"}

    def resolve(self, key, answer):
        if "sequence" in answer:
            return self.next_in_sequence(key, answer["sequence"])
        return answer


def make_handler(world):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in separate writes; with Nagle's algorithm the body would wait
        # for the client's delayed acknowledgement, 40 ms a request.
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def handle_any(self):
            parsed = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            req = {
                "method": self.command,
                "path": parsed.path,
                "query": parsed.query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": raw.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(raw).decode("ascii"),
                "tls": isinstance(self.connection, ssl.SSLSocket),
            }
            kept = getattr(self, "answered", 0)
            req["peer"] = self.client_address[1]
            req["kept"] = kept
            world.record(req)
            answer = world.find_answer(req)
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            if answer.get("hold"):
                deadline = time.monotonic() + 120
                while not os.path.exists(answer["hold"]) and time.monotonic() < deadline:
                    time.sleep(0.02)
            if answer.get("hang"):
                # Never answers; the connection closes when the world ends.
                while True:
                    time.sleep(3600)
            if answer.get("drop") or (answer.get("drop_kept") and kept > 0):
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            status = int(answer.get("status", 200))
            headers = dict(answer.get("headers", {}))
            if "json" in answer:
                body = json.dumps(answer["json"], ensure_ascii=False).encode("utf-8")
                body = world.subst(body.decode("utf-8")).encode("utf-8")
                headers.setdefault("Content-Type", "application/json")
            elif "file" in answer:
                with open(answer["file"], "rb") as f:
                    body = f.read()
            elif "body_b64" in answer:
                body = base64.b64decode(answer["body_b64"])
            else:
                text = answer.get("body", "")
                charset = answer.get("encoding", "utf-8")
                body = world.subst(text).encode(charset)
            if "redirect" in answer:
                headers["Location"] = world.subst(answer["redirect"])
                if "status" not in answer:
                    status = 302
            self.answered = kept + 1
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, world.subst(str(v)))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    return Handler


class QuietServer(ThreadingHTTPServer):
    # Refused handshakes and dropped connections are what some tests are about.
    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--scenario")
    args = ap.parse_args()
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    scenario_file = os.path.abspath(args.scenario) if args.scenario else os.path.join(folder, "scenario.json")
    if not os.path.exists(scenario_file):
        with open(scenario_file, "w") as f:
            f.write("{}")
    ca_pem, server, other = make_certificates(folder)
    world = World(folder, scenario_file)

    def https_server(cert):
        srv = QuietServer(("127.0.0.1", 0), make_handler(world))
        srv.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*cert)
        # The handshake happens in each request's own thread, so one stalled client blocks no other.
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
        return srv

    https = https_server(server)
    other_host = https_server(other)
    plain = QuietServer(("127.0.0.1", 0), make_handler(world))
    plain.daemon_threads = True
    port = https.server_address[1]
    world.base = "https://127.0.0.1:%d" % port
    world.http_base = "http://127.0.0.1:%d" % plain.server_address[1]
    world.other_host_base = "https://127.0.0.1:%d" % other_host.server_address[1]
    host = "127.0.0.1:%d" % port

    threading.Thread(target=plain.serve_forever, daemon=True).start()
    threading.Thread(target=other_host.serve_forever, daemon=True).start()
    endpoints = {
        "launcher_manifest_url": world.base + "/tarnholm/launcher.json",
        "account_host": host, "xbox_user_host": host, "relying_party_host": host,
        "xsts_host": host, "game_services_host": host, "oauth_client_id": "00000000402b5328",
        "status_host": host, "ca_file": ca_pem,
        "base": world.base, "http_base": world.http_base,
        "other_host_base": world.other_host_base,
    }
    tmp = os.path.join(folder, "endpoints.json.tmp")
    with open(tmp, "w") as f:
        json.dump(endpoints, f, indent=1)
    os.replace(tmp, os.path.join(folder, "endpoints.json"))
    # Ends with its parent: a test that dies leaves no server behind.
    def watch_parent(parent=os.getppid()):
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)
    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        https.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
