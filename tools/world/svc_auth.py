"""The Microsoft account pages and the sign-in services of the test world.

Paths (every host of the world is the same 127.0.0.1:PORT):
  GET  /oauth20_authorize.srf          checks its query, then sends the browser on to the
                                        desktop redirect page with a code (302)
  GET  /oauth20_desktop.srf            a small page (where the code redirect lands)
  GET  /auth/frame.html, /auth/inner.html   frame documents of the "frames" page
  GET  /auth/outer.html                a page of another origin (reached over plain HTTP) whose
                                        frame is the code redirect ("cross-frames")
  POST /oauth20_token.srf              account token           (step "token")
  POST /user/authenticate              Xbox Live user token    (step "xbl")
  POST /xsts/authorize                 XSTS token and user hash (step "xsts")
  POST /authentication/login_with_xbox Minecraft access token  (step "login")
  GET  /minecraft/profile              player profile          (step "profile")

scenario["auth"] controls them, e.g.
  {"code": "M.C123", "redirect_params": "&lc=1033",    # what follows the code ("" for none)
   "raw_code": true,                                   # the code unquoted in the address
   "authorize": "redirect" | "frames" | "cross-frames" | "denied" | "upper" | "page",
   "values": {"access_token": ..., "xbl_token": ..., "xsts_token": ..., "uhs": ...,
              "mc_token": ..., "name": ..., "id": ...},
   "token": STEP, "xbl": STEP, "xsts": STEP, "login": STEP, "profile": STEP}
STEP (every key optional):
  {"status": 400, "json": {...} (replaces the answer), "body": "raw text" (replaces it too),
   "charset": "ISO-8859-1" (names it in Content-Type and encodes the body in it),
   "content_type": "...", "headers": {...}, "encoding": "..." (the body's bytes only), "drop": true, "hang": true, "delay": seconds,
   "hold": "/path" (answers once that file exists)}
A scenario route for one of these paths wins over this module.
"""
import codecs
import json
import urllib.parse

DEFAULTS = {
    "code": "M.R3_BAY.test-code",
    "access_token": "EwAIA+pvBAAUKods63Ys1fGlwiccIFJ+test-account-token",
    "xbl_token": "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.xbl-user-token",
    "xsts_token": "eyJlbmMiOiJBMTI4Q0JDK0hTMjU2In0.xsts-token",
    "uhs": "1234567890123456789",
    "mc_token": "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.mc-access-token",
    "name": "Steve",
    "id": "069a79f444e94726a5befca90e38aaf5",
}

PATHS = {
    ("POST", "/oauth20_token.srf"): "token",
    ("POST", "/user/authenticate"): "xbl",
    ("POST", "/xsts/authorize"): "xsts",
    ("POST", "/authentication/login_with_xbox"): "login",
    ("GET", "/minecraft/profile"): "profile",
}

PAGES = {"/oauth20_authorize.srf", "/oauth20_desktop.srf", "/auth/frame.html", "/auth/inner.html",
         "/auth/outer.html"}

DENIED = ("/oauth20_desktop.srf?error=access_denied&error_description=The%20user%20has%20denied"
          "%20access%20to%20the%20scope%20requested%20by%20the%20client%20application.")


def host_of(world):
    return world.base[len("https://"):]


def values(auth):
    v = dict(DEFAULTS)
    v.update(auth.get("values", {}))
    return v


def html(text):
    return {"status": 200, "headers": {"Content-Type": "text/html; charset=utf-8"}, "body": text}


def attribute(text):
    return text.replace("&", "&amp;").replace("\"", "&quot;")


def code_redirect(world, auth, key="code"):
    code = auth.get("code", DEFAULTS["code"])
    if not auth.get("raw_code"):
        code = urllib.parse.quote(code, safe=".-_~*+%")
    return (world.base + "/oauth20_desktop.srf?" + key + "=" + code +
            auth.get("redirect_params", "&lc=1033"))


def authorize(world, req, auth):
    q = urllib.parse.parse_qs(req["query"], keep_blank_values=True)
    host = host_of(world)
    want = {
        "client_id": world.scenario().get("client_id", "00000000402b5328"),
        "response_type": "code",
        "scope": "service::%s::MBI_SSL" % host,
        "prompt": "select_account",
        "redirect_uri": "https://%s/oauth20_desktop.srf" % host,
    }
    for key, value in want.items():
        if q.get(key) != [value]:
            return {"status": 400, "headers": {"Content-Type": "text/plain"},
                    "body": "bad authorize request: " + key}
    kind = auth.get("authorize", "redirect")
    if kind == "denied":
        return {"status": 302, "redirect": world.base + DENIED, "body": ""}
    if kind == "frames":
        # The code redirect arrives in a frame, among other frames.
        return html("<!DOCTYPE html><html><head><title>Sign in</title></head><body>"
                    "<p>Sign in</p><iframe src=\"/auth/frame.html\"></iframe>"
                    "<iframe src=\"%s\"></iframe></body></html>" % attribute(code_redirect(world, auth)))
    if kind == "cross-frames":
        return {"status": 302, "redirect": world.http_base + "/auth/outer.html", "body": ""}
    if kind == "upper":
        # Differs from the code redirect in letter case only.
        return {"status": 302, "redirect": code_redirect(world, auth, "CODE"), "body": ""}
    if kind == "page":
        # Stays on a page of its own; the test navigates no further.
        return html("<!DOCTYPE html><html><head><title>Sign in</title></head>"
                    "<body><p>Sign in</p></body></html>")
    return {"status": 302, "redirect": code_redirect(world, auth), "body": ""}


def step_answer(name, auth):
    v = values(auth)
    if name == "token":
        data = {"token_type": "bearer", "expires_in": 86400, "scope": "service::MBI_SSL",
                "access_token": v["access_token"], "refresh_token": "M.R3_BAY.refresh",
                "user_id": "a1b2c3d4e5f60718"}
    elif name == "xbl":
        data = {"IssueInstant": "2026-12-18T12:00:00.0000000Z",
                "NotAfter": "2027-01-01T12:00:00.0000000Z", "Token": v["xbl_token"],
                "DisplayClaims": {"xui": [{"uhs": v["uhs"]}]}}
    elif name == "xsts":
        data = {"IssueInstant": "2026-12-18T12:00:00.0000000Z",
                "NotAfter": "2026-12-19T04:00:00.0000000Z", "Token": v["xsts_token"],
                "DisplayClaims": {"xui": [{"uhs": v["uhs"]}]}}
    elif name == "login":
        data = {"username": "c1f2e3d4-0000-1111-2222-333344445555", "roles": [],
                "access_token": v["mc_token"], "token_type": "Bearer", "expires_in": 86400}
    else:
        data = {"id": v["id"], "name": v["name"], "skins": [], "capes": []}
    control = auth.get(name, {})
    answer = {"status": int(control.get("status", 200))}
    for key in ("drop", "hang", "delay", "hold"):
        if key in control:
            answer[key] = control[key]
    if "body" in control:
        text = control["body"]
    else:
        text = json.dumps(control.get("json", data), ensure_ascii=False)
    content_type = control.get("content_type", "application/json")
    if "charset" in control:
        content_type += "; charset=" + control["charset"]
        try:
            codecs.lookup(control["charset"])
            answer["encoding"] = control["charset"]
        except LookupError:
            pass  # a name nobody knows: the bytes stay UTF-8
    if "encoding" in control:
        answer["encoding"] = control["encoding"]
    answer["headers"] = {"Content-Type": content_type}
    answer["headers"].update(control.get("headers", {}))
    answer["body"] = text
    return answer


def handle(world, req):
    method, path = req["method"], req["path"]
    name = PATHS.get((method, path))
    if name is None and not (method == "GET" and path in PAGES):
        return None
    sc = world.scenario()
    routes = sc.get("routes", {})
    if any(k in routes for k in (method + " " + path, path)):
        return None
    auth = sc.get("auth", {})
    if name is not None:
        return step_answer(name, auth)
    if path == "/oauth20_authorize.srf":
        return authorize(world, req, auth)
    if path == "/auth/frame.html":
        return html("<!DOCTYPE html><html><body><p>frame</p>"
                    "<iframe src=\"/auth/inner.html\"></iframe></body></html>")
    if path == "/auth/outer.html":
        return html("<!DOCTYPE html><html><body><p>another origin</p>"
                    "<iframe src=\"%s\"></iframe></body></html>" % attribute(code_redirect(world, auth)))
    if path == "/auth/inner.html":
        return html("<!DOCTYPE html><html><body><p>inner frame</p></body></html>")
    return html("<!DOCTYPE html><html><head><title>Tarnholm</title></head>"
                "<body><p>You may close this window.</p></body></html>")
