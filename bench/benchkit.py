"""What the benchmarks that run the programs share: a private X server, a private home for the
program under test, and ending a program's whole session after a run."""
import os, signal, subprocess, sys


def start_xvfb():
    """A private X server on a free display, once it answers; another may take the same number.
    It does not reset when its last client goes (-noreset), as a desktop's server does not while its
    session runs: otherwise each run starts while the server still resets after the one before."""
    for _ in range(5):
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                   "-noreset"],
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


def private_env(folder):
    """This process's environment with the home, the per-user folders, the session and the registry
    of the program under test in folder (made here), and no platform of the caller's."""
    env = dict(os.environ)
    for var in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env[var] = os.path.join(folder, var.lower())
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    env["KELVORAN_SESSION_DIR"] = os.path.join(folder, "session")
    env["KELVORAN_REGISTRY_ROOT"] = os.path.join(folder, "registry")
    os.makedirs(env["KELVORAN_SESSION_DIR"], mode=0o700)
    env.pop("QT_QPA_PLATFORM", None)
    return env


def end_session(p):
    """Kills the session p leads (a program started with start_new_session, its helpers too) and
    reaps p."""
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()
