#!/usr/bin/env python3
"""Start-up benchmark: wall time from exec to the first paint of each program's main window,
against the least Qt program that shows a window (kv-bare-window), and for the help viewer
against a bare web view in a window (kv-bare-webview --webengine).

Usage: bench/startup-bench.py [BUILD_DIR] [RUNS]

A second measure, "help page ready": exec to the end of the help index's load, frames and all
(the help viewer's OnDocumentComplete of the top page after its frames), for webguide against a
bare web view loading the same frameset from the same server (demo/www, served by a server of
this script's on loopback) to its load finished. bench/libkv-page-ready.so is preloaded for it
and ends each run there.

sigupdate and install are also shown against the least window that paints text, kv-bare-window
--text (one label) and --question (a question box, as the installer's first window is): what a
first text costs (the font database, a font engine, a layout) is in those references too.

Each program runs with bench/libkv-first-paint.so preloaded, which notes the time of the first
paint event of a top-level window and ends the process there; the programs take turns, each
run in a session of its own that is killed afterwards (the web engine's helper processes too).
A private Xvfb serves all runs. Programs the build does not have are skipped.
"""
import functools, http.server, os, statistics, subprocess, sys, tempfile, threading, time

from benchkit import end_session, private_env, start_xvfb

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
bench = os.path.join(build, "bench")
preload = os.path.abspath(os.path.join(bench, "libkv-first-paint.so"))
page_ready = os.path.abspath(os.path.join(bench, "libkv-page-ready.so"))
bare = os.path.abspath(os.path.join(bench, "kv-bare-window"))
bare_web = os.path.abspath(os.path.join(bench, "kv-bare-webview"))
for need in (preload, bare):
    if not os.path.exists(need):
        sys.exit(f"build {need} first (make build)")

candidates = [("bare window", [bare]), ("bare text", [bare, "--text"]), ("bare question", [bare, "--question"]),
              ("sigupdate", [os.path.abspath(os.path.join(build, "bin", "sigupdate"))]),
              ("install", [os.path.abspath(os.path.join(build, "bin", "install"))]),
              ("bare web view", [bare_web, "--webengine"]),
              ("webguide", [os.path.abspath(os.path.join(build, "bin", "webguide"))])]
candidates = [(n, c) for n, c in candidates if os.path.exists(c[0])]
reference = {"sigupdate": "bare window", "install": "bare window", "webguide": "bare web view",
             "webguide page": "bare view page"}
# What a first text costs alone: the same programs against the least window that paints one.
with_text = {"sigupdate": "bare text", "install": "bare question"}

# The help pages from a server of our own; the help viewer finds it as its update server.
www = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo", "www")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(
    type("Quiet", (http.server.SimpleHTTPRequestHandler,), {"log_message": lambda *a: None}), directory=www))
threading.Thread(target=server.serve_forever, daemon=True).start()
host = f"127.0.0.1:{server.server_address[1]}"
pages = []
webguide = [c for n, c in candidates if n == "webguide"]
if os.path.exists(page_ready) and webguide and "bare web view" in dict(candidates):
    pages = [("bare view page", [bare_web, "--webengine", f"http://{host}/dov/index.html"]),
             ("webguide page", webguide[0])]

work = tempfile.mkdtemp(prefix="kv-startup-")
env = private_env(work)
env.update({# Nothing is fetched before the first paint; an address where nobody listens keeps it so.
            "KELVORAN_UPDATE_HOST": "127.0.0.1:9",
            "LD_PRELOAD": preload, "KV_FIRST_PAINT_FILE": os.path.join(work, "painted")})

# A private X server of its own, so that every run of every machine draws on the same kind of display.
xvfb, env["DISPLAY"] = start_xvfb()

page_env = dict(env, LD_PRELOAD=page_ready, KELVORAN_UPDATE_HOST=host, KV_PAGE_READY_PATH="/dov/index.html",
                KV_FIRST_PAINT_FILE=os.path.join(work, "ready"), KV_PAGE_READY_FILE=os.path.join(work, "ready"))


def once(command, run_env=env):
    painted = run_env["KV_FIRST_PAINT_FILE"]
    if os.path.exists(painted):
        os.unlink(painted)
    start = time.time_ns()
    p = subprocess.Popen(command, env=run_env, cwd=os.path.dirname(command[0]), start_new_session=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "stderr"), "a"))
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pass
    end_session(p)
    if not os.path.exists(painted):
        sys.exit(f"{command[0]}: no first paint (or page) within 60 s\n" + open(os.path.join(work, "stderr")).read()[-2000:])
    return (int(open(painted).read()) - start) / 1e6

try:
    for name, command in candidates:  # warm the page cache
        once(command)
    times = {name: [] for name, _ in candidates + pages}
    for _ in range(runs):
        for name, command in candidates:
            times[name].append(once(command))
    for name, command in pages:
        once(command, page_env)
    for _ in range(runs):
        for name, command in pages:
            times[name].append(once(command, page_env))
finally:
    server.shutdown()
    xvfb.terminate()
    xvfb.wait()
    subprocess.run(["rm", "-rf", work])

medians = {name: statistics.median(t) for name, t in times.items()}
for name, t in times.items():
    line = f"{name:14s} median {medians[name]:7.1f} ms  min {min(t):7.1f} ms  max {max(t):7.1f} ms"
    if name in reference and reference[name] in medians:
        line += f"  ratio {medians[name] / medians[reference[name]]:.2f} (to {reference[name]})"
    if name in with_text and with_text[name] in medians:
        line += f", {medians[name] / medians[with_text[name]]:.2f} (to {with_text[name]})"
    print(line)
