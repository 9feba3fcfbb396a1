#!/usr/bin/env python3
"""Installer benchmark: the built install, driven under Xvfb as a user drives it, from the click
on INSTALL to the completion marker on disk, against unrar x of the same archive into an empty
folder; wall time and peak memory.

Usage: bench/install-bench.py [--case files|big|both] [--runs N] [--work DIR] [--out DIR]
                              [--cpus LIST] [BUILD_DIR]

  files  an archive of 50,000 small files (1-8 KiB, 200 folders), made once in WORK
  big    an archive of one 1 GiB file, made once in WORK

The archives are packed as the product's is (scripts/make-kvsetup.sh: the tree, then the
marker kvsetup.end last), from a fixed seed, so every machine builds the same ones. Each run
extracts into an emptied OUT folder (default WORK/out; /dev/shm/... takes the disk's write-back
out of the figures). The installer runs in a private Xvfb with openbox, with a temporary home
and registry; the script answers the start question, clicks INSTALL, takes the time from the
click to the marker's appearance (the installer's one-second completion poll comes after that
and is not counted), reads the installer's peak resident memory (VmHWM) when its success
question is up and answers No. The reference is `unrar x -inul -o+ ARCHIVE OUT/` under
/usr/bin/time. Both tools take turns, after a warm-up run of each, pinned to the same CPUs
(taskset; default the last two this process may use).

Printed: every run, the median wall times and their ratio, the peak memory of each, and the
installer's memory just before INSTALL (the window's own), so that what the extraction adds
stands apart. Where the build has bench/kv-rar-extract (the RAR component alone over the same
UnRAR library, no window), it takes its turn too and the install's ratio to it is printed
beside: what the library itself costs over unrar stands apart from what the install adds.
Exits 1 when a ratio misses its target (files 1.10, big 1.05; memory: the installer's peak at
most unrar's + 16 MiB over the window's own).
"""
import argparse, os, random, shutil, statistics, subprocess, sys, tempfile, time

from benchkit import end_session, private_env, start_xvfb

ap = argparse.ArgumentParser()
ap.add_argument("build", nargs="?", default="build")
ap.add_argument("--case", choices=("files", "big", "both"), default="files")
ap.add_argument("--runs", type=int, default=7)
ap.add_argument("--work", default="/tmp/kv-install-bench")
ap.add_argument("--out", default=None)
ap.add_argument("--cpus", default=None, help="CPU list for taskset (default: the last two allowed)")
ap.add_argument("--count", type=int, default=50000, help="files of the files case (default 50000)")
ap.add_argument("--wrap", default="", help="a command to run the installer under, e.g. 'strace -c -f -o FILE'")
args = ap.parse_args()

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
install = os.path.abspath(os.path.join(args.build, "bin", "install"))
library = os.path.abspath(os.path.join(args.build, "bench", "kv-rar-extract"))
packer = os.path.join(root, "scripts", "make-kvsetup.sh")
for need in (install, packer):
    if not os.path.exists(need):
        sys.exit(f"no {need} (make build)")
for tool in ("unrar", "rar", "Xvfb", "openbox", "xdotool", "xdpyinfo", "taskset", "/usr/bin/time"):
    if not shutil.which(tool):
        sys.exit(f"missing {tool} (scripts/install-deps.sh bench)")

allowed = sorted(os.sched_getaffinity(0))
cpus = args.cpus or ",".join(str(c) for c in allowed[-2:])
work = os.path.abspath(args.work)
out = os.path.abspath(args.out or os.path.join(work, "out"))
os.makedirs(work, exist_ok=True)
MIB = 1 << 20


def make_archive(name, fill):
    archive = os.path.join(work, name + ".rar")
    if os.path.exists(archive):
        return archive
    src = os.path.join(work, name + "-src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    print(f"building {archive} ...", flush=True)
    fill(src)
    subprocess.run([packer, src, archive], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(src)
    return archive


def small_files(src):
    # 200 folders of 250 files (of the count); half random bytes, half text, 1-8 KiB each.
    rnd = random.Random(20)
    per_folder = max(1, args.count // 200)
    words = (b"signature trojan update scanner kelvoran archive install folder network registry "
             b"program window message server version upgrade file text the of and to in").split()
    for d in range(200):
        folder = os.path.join(src, f"dir{d:03d}")
        os.makedirs(folder)
        for f in range(per_folder):
            size = rnd.randint(1024, 8192)
            if f % 2:
                data = rnd.randbytes(size)
            else:
                data = b" ".join(rnd.choice(words) for _ in range(size // 4))[:size]
            with open(os.path.join(folder, f"file{f:03d}.dat"), "wb") as fh:
                fh.write(data)


def one_big_file(src):
    rnd = random.Random(21)
    with open(os.path.join(src, "kvsig.dat"), "wb") as fh:
        for _ in range(1024):
            fh.write(rnd.randbytes(MIB))


cases = {"files": (f"small-{args.count}", small_files, 1.10), "big": ("big", one_big_file, 1.05)}
chosen = ["files", "big"] if args.case == "both" else [args.case]

program = os.path.join(work, "program")
os.makedirs(program, exist_ok=True)
# A copy, not a link: the installer finds its archive beside its own executable.
shutil.copy2(install, os.path.join(program, "install"))

home = tempfile.mkdtemp(prefix="kv-install-bench-home-")
env = private_env(home)
env.pop("LD_PRELOAD", None)


def x(*command, check=True):
    return subprocess.run(["xdotool", *command], env=env, check=check, capture_output=True, text=True).stdout


def wait_window(p, title, limit=120.0):
    """The id of the visible window named exactly title (the X server is ours: it is the installer's)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if p.poll() is not None:
            raise RuntimeError(f"install ended before a window '{title}' came")
        found = x("search", "--onlyvisible", "--name", f"^{title}$", check=False).split()
        if found:
            return found[0]
        time.sleep(0.02)
    raise RuntimeError(f"no window '{title}' within {limit} s")


def vm(pid, field):
    with open(f"/proc/{pid}/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def empty_out():
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run(["sync"])


def run_install(archive):
    """Seconds from the click on INSTALL to the marker on disk; peak KiB; KiB before INSTALL."""
    empty_out()
    marker = os.path.join(out, "kvsetup.end")
    p = subprocess.Popen(["taskset", "-c", cpus, *args.wrap.split(), os.path.join(program, "install")], env=env, cwd=out,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=open(os.path.join(work, "install.log"), "a"), start_new_session=True)
    try:
        question = wait_window(p, "Confirm")
        x("windowactivate", "--sync", question, "key", "--clearmodifiers", "y")
        main = wait_window(p, " Choose Destination Directory ..")
        pid = int(x("getwindowpid", main))
        # INSTALL: the panel at 8,8, the button at 240,248 in it, 105 x 17.
        x("windowactivate", "--sync", main, "mousemove", "--window", main, str(8 + 240 + 52), str(8 + 248 + 8))
        time.sleep(0.2)
        before = vm(pid, "VmRSS")
        start = time.monotonic_ns()
        x("click", "1")
        while not os.path.exists(marker):
            if p.poll() is not None:
                raise RuntimeError("install ended before the marker came")
            time.sleep(0.001)
        seconds = (time.monotonic_ns() - start) / 1e9
        success = wait_window(p, "Confirm")
        peak = vm(pid, "VmHWM")
        x("windowactivate", "--sync", success, "key", "--clearmodifiers", "n")
        p.wait(timeout=60)
        return seconds, peak, before
    finally:
        end_session(p)


def run_unrar(archive):
    empty_out()
    report = os.path.join(work, "time.txt")
    start = time.monotonic_ns()
    subprocess.run(["taskset", "-c", cpus, "/usr/bin/time", "-f", "%M", "-o", report,
                    "unrar", "x", "-inul", "-o+", archive, out + "/"], check=True)
    seconds = (time.monotonic_ns() - start) / 1e9
    return seconds, int(open(report).read().split()[-1])


def run_library(archive):
    empty_out()
    start = time.monotonic_ns()
    subprocess.run(["taskset", "-c", cpus, library, archive, out], check=True, stdout=subprocess.DEVNULL)
    return (time.monotonic_ns() - start) / 1e9


def count_files():
    return sum(len(files) for _, _, files in os.walk(out))


xvfb, env["DISPLAY"] = start_xvfb()
wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(env, HOME=home), stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
failed = False
try:
    for _ in range(100):
        if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                          capture_output=True, text=True).stdout:
            break
        time.sleep(0.1)
    print(f"pinned to CPUs {cpus}; out {out}; load average {open('/proc/loadavg').read().split()[0]}")
    for case in chosen:
        name, fill, target = cases[case]
        archive = make_archive(name, fill)
        setup = os.path.join(program, "kvsetup.dat")
        if os.path.exists(setup):
            os.unlink(setup)
        try:
            os.link(archive, setup)
        except OSError:
            shutil.copyfile(archive, setup)
        run_install(archive)  # warm-up of each, then turns
        expected = count_files()
        run_unrar(archive)
        if count_files() != expected:
            sys.exit(f"install wrote {expected} files, unrar {count_files()}")
        alone = os.path.exists(library)
        if alone:
            run_library(archive)
            if count_files() != expected:
                sys.exit(f"install wrote {expected} files, kv-rar-extract {count_files()}")
        kv, un, lib = [], [], []
        for i in range(args.runs):
            kv.append(run_install(archive))
            un.append(run_unrar(archive))
            if alone:
                lib.append(run_library(archive))
            print(f"  {case} run {i + 1}: install {kv[-1][0]:.3f} s (peak {kv[-1][1] // 1024} MiB), "
                  f"unrar {un[-1][0]:.3f} s (peak {un[-1][1] // 1024} MiB)" +
                  (f", library alone {lib[-1]:.3f} s" if alone else ""), flush=True)
        kv_t = statistics.median(t for t, _, _ in kv)
        un_t = statistics.median(t for t, _ in un)
        kv_peak = max(m for _, m, _ in kv)
        kv_before = statistics.median(b for _, _, b in kv)
        un_peak = max(m for _, m in un)
        ratio = kv_t / un_t
        added = kv_peak - kv_before
        print(f"{case}: {expected} files; install median {kv_t:.3f} s, unrar median {un_t:.3f} s, "
              f"ratio {ratio:.3f} (target <= {target})")
        if alone:
            lib_t = statistics.median(lib)
            print(f"{case}: library alone (kv-rar-extract) median {lib_t:.3f} s, {lib_t / un_t:.3f} of unrar; "
                  f"install {kv_t / lib_t:.3f} of the library alone")
        print(f"{case}: install peak {kv_peak // 1024} MiB ({kv_before // 1024} MiB before INSTALL, "
              f"+{added // 1024} MiB extracting), unrar peak {un_peak // 1024} MiB; "
              f"added {added // 1024} MiB against unrar's {un_peak // 1024} + 16 MiB")
        if ratio > target or added > un_peak + 16 * 1024:
            failed = True
finally:
    wm.terminate()
    xvfb.terminate()
    wm.wait()
    xvfb.wait()
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
sys.exit(1 if failed else 0)
