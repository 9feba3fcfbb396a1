#!/usr/bin/env python3
"""Start-up benchmark: wall time from exec to the first paint of each program's main window,
against the least Qt program that shows a window (kv-bare-window), and for the help viewer
against a bare web view (kv-bare-window --webengine).

Usage: bench/startup-bench.py [BUILD_DIR] [RUNS]

Each program runs with bench/libkv-first-paint.so preloaded, which notes the time of the first
paint event of a top-level window and ends the process there; the programs take turns, each
run in a session of its own that is killed afterwards (the web engine's helper processes too).
A private Xvfb serves all runs. Programs the build does not have are skipped.
"""
import os, signal, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
bench = os.path.join(build, "bench")
preload = os.path.abspath(os.path.join(bench, "libkv-first-paint.so"))
bare = os.path.abspath(os.path.join(bench, "kv-bare-window"))
for need in (preload, bare):
    if not os.path.exists(need):
        sys.exit(f"build {need} first (make build)")

candidates = [("bare window", [bare]), ("sigupdate", [os.path.abspath(os.path.join(build, "bin", "sigupdate"))]),
              ("install", [os.path.abspath(os.path.join(build, "bin", "install"))]),
              ("bare web view", [bare, "--webengine"]),
              ("webguide", [os.path.abspath(os.path.join(build, "bin", "webguide"))])]
candidates = [(n, c) for n, c in candidates if os.path.exists(c[0])]
reference = {"sigupdate": "bare window", "install": "bare window", "webguide": "bare web view"}

work = tempfile.mkdtemp(prefix="kv-startup-")
env = dict(os.environ)
for var in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
    env[var] = os.path.join(work, var.lower())
    os.makedirs(env[var], mode=0o700, exist_ok=True)
env.update({"KELVORAN_SESSION_DIR": os.path.join(work, "session"),
            "KELVORAN_REGISTRY_ROOT": os.path.join(work, "registry"),
            # Nothing is fetched before the first paint; an address where nobody listens keeps it so.
            "KELVORAN_UPDATE_HOST": "127.0.0.1:9",
            "LD_PRELOAD": preload, "KV_FIRST_PAINT_FILE": os.path.join(work, "painted")})
os.makedirs(env["KELVORAN_SESSION_DIR"], mode=0o700)
env.pop("QT_QPA_PLATFORM", None)

# A private X server of its own, so that every run of every machine draws on the same kind of display.
def start_xvfb():
    """A private X server on a free display, once it answers; another may take the same number."""
    for _ in range(5):
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                  pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        display = ":" + os.read(read, 16).decode().strip()
        os.close(read)
        if server.poll() is None and subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL).returncode == 0:
            return server, display
        server.kill()
        server.wait()
    sys.exit("no X server could be started")

xvfb, env["DISPLAY"] = start_xvfb()

def once(command):
    painted = env["KV_FIRST_PAINT_FILE"]
    if os.path.exists(painted):
        os.unlink(painted)
    start = time.time_ns()
    p = subprocess.Popen(command, env=env, cwd=os.path.dirname(command[0]), start_new_session=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "stderr"), "a"))
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()
    if not os.path.exists(painted):
        sys.exit(f"{command[0]}: no first paint within 60 s\n" + open(os.path.join(work, "stderr")).read()[-2000:])
    return (int(open(painted).read()) - start) / 1e6

try:
    for name, command in candidates:  # warm the page cache
        once(command)
    times = {name: [] for name, _ in candidates}
    for _ in range(runs):
        for name, command in candidates:
            times[name].append(once(command))
finally:
    xvfb.terminate()
    xvfb.wait()
    subprocess.run(["rm", "-rf", work])

medians = {name: statistics.median(t) for name, t in times.items()}
for name, t in times.items():
    line = f"{name:14s} median {medians[name]:7.1f} ms  min {min(t):7.1f} ms  max {max(t):7.1f} ms"
    if name in reference and reference[name] in medians:
        line += f"  ratio {medians[name] / medians[reference[name]]:.2f} (to {reference[name]})"
    print(line)
