"""What the scripts that run inside tests/wayland/with-sway share beyond session_util: the
session's user and runtime folder, sway's command line, and copies of the build the session's
user can reach. Importing it puts tests/support on sys.path."""
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

RUNTIME = pathlib.Path(os.environ["VOZMO_SWAY_RUNTIME"])
USER = os.environ["VOZMO_SWAY_USER"]


def as_user(argv):
    """The argument vector run as the session's unprivileged user (sway refuses root)."""
    return ["setpriv", f"--reuid={USER}", "--regid=nogroup", "--clear-groups"] + argv


def swaymsg(*argv):
    return subprocess.run(["swaymsg", *argv], capture_output=True, text=True, timeout=10)


def reachable(path):
    """Whether the session's user may read (and, for a program, run) `path`."""
    mode = "-x" if os.access(path, os.X_OK) and not os.path.isdir(path) else "-r"
    return subprocess.run(as_user(["test", mode, str(path)])).returncode == 0


def for_session(path):
    """`path`, or a copy the session's user can reach when the build lives in a folder it may
    not enter (a clone under /root)."""
    path = pathlib.Path(path)
    if reachable(path):
        return path
    copy = RUNTIME / "app" / path.name
    copy.parent.mkdir(exist_ok=True)
    if path.is_dir():
        shutil.copytree(path, copy)
    else:
        shutil.copy2(path, copy)
    return copy
