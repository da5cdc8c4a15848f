#!/usr/bin/python3
"""Choosing the dictation key on sway, as a user does it. Runs inside tests/wayland/with-sway.

The user had chosen F9 before, and sway runs it (`vozmo --key press` / `--key release`). A tray
host on the session bus stands in for the panel; "Tecla de dictado…" is clicked in Vozmo's tray
menu, and F13 is pressed through the session's virtual keyboard while the key window (an
XWayland window) has the focus. Vozmo must take F13, have sway bind it in place of F9 (sway's
answers in the log), and show the lines for sway's configuration; then F13, held in a GTK window
on Wayland while a sentence plays, starts and ends a dictation whose text lands there.
"""
import json
import pathlib
import shutil
import subprocess
import sys
import time

from sway_support import RUNTIME, USER, as_user, for_session, swaymsg
from session_util import (  # noqa: E402
    check, failures, first_run_account, port_open, read, session_args, spoken, started_pid,
    stop_all, stop_vozmo, wait_until, window_ready, write_starter)

args = session_args()
TRAY_HOST = pathlib.Path(__file__).resolve().parents[1] / "e2e" / "tray_host.py"
EXPECTED = "Esto es una prueba de dictado."
started = []  # processes of ours, stopped by pid at the end


def focused_window():
    """(app_id or X11 class, name) of the focused node of sway's tree, or None."""
    def walk(node):
        if node.get("focused"):
            props = node.get("window_properties") or {}
            return node.get("app_id") or props.get("class"), node.get("name")
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = walk(child)
            if found:
                return found
        return None
    return walk(json.loads(swaymsg("-t", "get_tree").stdout))


def hold(key, ms):
    """One virtual keyboard presses `key` and lets it go `ms` later: sway lets a virtual
    keyboard's keys go when its program ends."""
    proc = subprocess.Popen(["wtype", "-P", key, "-s", str(ms), "-p", key])
    started.append(proc)
    return proc


vozmo = for_session(args.vozmo)
standins = for_session(pathlib.Path(args.standins).parent) / "bin"
window = for_session(args.window)
tray_host = for_session(TRAY_HOST)

support = first_run_account(RUNTIME, "keys:F9")
log_file = support / "logs" / "app.log"
out_file = RUNTIME / "window.txt"
starter = write_starter(RUNTIME, vozmo, standins)
subprocess.run(["chown", "-R", f"{USER}:nogroup", str(RUNTIME)], check=True)

speech_dir, speech = spoken(EXPECTED, "vozmo-sway-key-")
speech_dir.chmod(0o755)
speech.chmod(0o644)

vozmo_pid = None
try:
    for binding in (f"--no-repeat F9 exec {vozmo} --key press",
                    f"--release F9 exec {vozmo} --key release"):
        check(swaymsg(f"bindsym {binding}").returncode == 0, f"sway binds {binding}")

    host = subprocess.Popen(as_user(["python3", str(tray_host)]), stdout=subprocess.PIPE,
                            text=True)
    started.append(host)
    check(host.stdout.readline().strip() == "ready", "the tray host owns the watcher's name")

    check(swaymsg("exec", str(starter)).returncode == 0, "sway starts Vozmo")
    vozmo_pid = started_pid(RUNTIME)
    check(vozmo_pid is not None, "Vozmo runs")
    socket_file = RUNTIME / f"vozmo-{int(subprocess.check_output(['id', '-u', USER]))}.sock"
    check(wait_until(lambda: socket_file.exists() and port_open(8178), 60),
          "Vozmo listens and its speech server answers")
    check(host.stdout.readline().startswith("item "), "Vozmo's tray icon registers")

    clicked = subprocess.run(
        as_user(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                 "--object-path", "/org/vozmo/test", "--method", "org.vozmo.test.Tray.Click",
                 "Tecla de dictado"]), capture_output=True, text=True, timeout=30)
    check("true" in clicked.stdout, f"the menu's key entry is clicked ({clicked.stdout.strip()})")
    check(wait_until(lambda: (focused_window() or ("", ""))[1] == "Tecla de dictado", 15),
          f"the key window has the focus ({focused_window()})")
    time.sleep(0.5)  # the capture listens once the window shows

    presser = hold("F13", 300)
    presser.wait(timeout=10)
    log = lambda: read(log_file)  # noqa: E731
    check(wait_until(lambda: "Tecla de dictado: keys:F13" in log(), 10),
          "F13 becomes the dictation key")
    check("sway asigna: bindsym --no-repeat F13 exec" in log() and
          "sway asigna: bindsym --release F13 exec" in log(),
          "sway accepted both bindings of F13")
    check("sway quita F9\n" in log() and "sway quita --release F9\n" in log(),
          "sway removed both bindings of F9")
    prefs = json.loads((RUNTIME / "config" / "Vozmo" / "prefs.json").read_text())
    check(prefs.get("hotkey") == "keys:F13", f"prefs.json keeps F13 ({prefs.get('hotkey')})")

    swaymsg("exec", f"NO_AT_BRIDGE=1 GDK_BACKEND=wayland python3 {window} {out_file} "
                    f"2>{RUNTIME}/window.err")
    check(wait_until(lambda: window_ready(out_file), 30),
          "the GTK window on Wayland has the focus")
    time.sleep(1.0)

    # F9 no longer runs Vozmo: a tap of it starts nothing.
    mark = len(log())
    hold("F9", 200).wait(timeout=10)
    time.sleep(1.5)
    # No `vozmo --key` has reached Vozmo yet: the first would be logged.
    check("Tecla: llega con vozmo --key" not in log()[mark:], "F9, the old key, runs nothing")

    # sway's binding events: which commands it ran for the key.
    bindings = subprocess.Popen(["swaymsg", "-m", "-t", "subscribe", '["binding"]'],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    started.append(bindings)
    time.sleep(0.3)
    holder = hold("F13", 3500)
    time.sleep(0.4)
    subprocess.run(["paplay", "--device=vsink", str(speech)], timeout=30)
    holder.wait(timeout=30)
    check(wait_until(lambda: "Tecla: llega con vozmo --key" in log()[mark:], 10),
          "F13's command reaches Vozmo")
    check(wait_until(lambda: EXPECTED in read(out_file), 60),
          f"F13 dictates into the Wayland window (it holds {read(out_file)!r})")
    bindings.terminate()
    ran = [json.loads(line)["binding"] for line in bindings.communicate(timeout=10)[0].splitlines()
           if line.startswith("{")]
    check([(b.get("symbol"), b.get("command", "").split()[-1]) for b in ran] ==
          [("F13", "press"), ("F13", "release")],
          f"sway ran F13's press and release commands, once each ({ran})")
    if failures:
        print("--- app.log\n" + log(), flush=True)
finally:
    if vozmo_pid:
        stop_vozmo(vozmo_pid, RUNTIME, by_environment=False)
    stop_all(started)
    shutil.rmtree(speech_dir, ignore_errors=True)
    if failures:
        record = RUNTIME / "standin" / "whisper.record.jsonl"
        print("--- speech requests\n" + read(record)[-3000:], flush=True)
        for name in ("window.err", "vozmo.out"):
            if (RUNTIME / name).exists():
                print(f"--- {name}\n" + (RUNTIME / name).read_text(errors="replace")[-6000:],
                      flush=True)

sys.exit(1 if failures else 0)
