#!/usr/bin/python3
"""From the dictation key on sway to the recording (run inside tests/wayland/with-sway).

wayland_key_to_recording: sway binds F9 to `vozmo --key press` / `--key release` as a user does;
a virtual keyboard (wtype) holds F9 for a moment, and the figure runs from sway running the press
binding (its IPC "binding" event) to Vozmo's capture stream appearing on the sound server: sway's
start of the command, the launcher, the instance and the recorder's start together. On stderr,
where the time goes: sway's share (from the binding event to a trivial bound command writing the
time) and the instance's share (from the line written straight to its socket to the capture
stream). Prints "name: value unit (target ...)"; exits 1 when the figure cannot be taken.
"""
import argparse
import json
import pathlib
import queue
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "support"))
from sway_vozmo import RUNTIME, SwayVozmo  # noqa: E402
from session_util import capture_stream_kind, read, wait_until, watch  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--vozmo", required=True)
parser.add_argument("--standins", required=True, help="the stand-ins' bin folder")
args = parser.parse_args()

NAME = "wayland_key_to_recording"
ROUNDS = 15
# Well past a tap (which would lock the hands-free mode) even when the press is slow to arrive on
# a loaded machine; the recording of silence then ends with "No te he oído" and never reaches the
# speech server.
HOLD_MS = 1500
STAMP = RUNTIME / "stamp"
seen = []  # this round's events, for the message when the figure cannot be taken


def binding_kind(line):
    try:
        command = json.loads(line).get("binding", {}).get("command", "")
    except ValueError:
        return None
    return "press" if "--key press" in command else "release" if "--key release" in command \
        else "stamp" if str(STAMP) in command else None


def round_events(events, wanted, seconds=10):
    """When each kind of event first came in this round, once all of `wanted` have (or the time
    is up). The streams are read apart, so their order in the queue is not the order in which
    things happened: each event carries the time it was read."""
    first = {}
    deadline = time.monotonic() + seconds
    while not set(wanted) <= first.keys():
        left = deadline - time.monotonic()
        if left <= 0:
            break
        try:
            when, what, _ = events.get(timeout=left)
        except queue.Empty:
            break
        seen.append(what)
        first.setdefault(what, when)
    return first


def drain(events):
    while not events.empty():
        events.get()
    seen.clear()


def instance_key(action):
    """The line `vozmo --key ACTION` hands the instance, written straight to its socket; when it
    was sent."""
    start = time.monotonic()
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(str(run.socket))
        s.sendall(f"key {action}\n".encode())
        s.recv(16)
    return start


def summary(times):
    return f"median of {len(times)} {statistics.median(times):.1f} ms, slowest {max(times):.1f} ms"


with SwayVozmo("sway_key_bench", args.vozmo, args.standins) as run:
    def fail(why):
        print(f"{NAME}: failed", flush=True)
        run.fail(f"{why} (events: {' '.join(seen)})")

    # A trivial command bound the same way: what sway itself takes to start a bound command.
    # `date` writes the wall-clock time it ran at.
    run.start([f"--no-repeat F9 exec {args.vozmo} --key press",
               f"--release F9 exec {args.vozmo} --key release",
               f"--no-repeat F10 exec date +%s.%N >{STAMP}"])
    events = queue.Queue()
    for argv, pattern, kind_of in (
            (["swaymsg", "-t", "subscribe", "-m", '["binding"]'], "binding", binding_kind),
            (["pactl", "subscribe"], "source-output", capture_stream_kind)):
        proc = run.popen(argv, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=watch, args=(proc, pattern, kind_of, events), daemon=True).start()
    time.sleep(0.5)

    # A first dictation, not counted: the first key command of a session also sets up the key's
    # row of the setup window.
    drain(events)
    instance_key("press")
    round_events(events, ("new",))
    instance_key("cancel")
    instance_key("release")
    round_events(events, ("remove",))
    time.sleep(1.5)
    times = []
    for _ in range(ROUNDS):
        drain(events)
        holder = run.popen(["wtype", "-P", "F9", "-s", str(HOLD_MS), "-p", "F9"])
        first = round_events(events, ("press", "new", "remove"))
        holder.wait(timeout=10)
        if "press" not in first:
            fail("sway never ran the press binding")
        if "new" not in first:
            fail("no recording started after the key press")
        if "remove" not in first:
            fail("the recording did not stop at the release")
        times.append((first["new"] - first["press"]) * 1000)
        time.sleep(1.5)  # the panel's message goes; the next press finds Vozmo idle
    print(f"{NAME}: {statistics.median(times):.1f} ms (target <= 30 ms; F9 on sway, from its "
          f"binding running to the capture stream open, median of {ROUNDS}, slowest "
          f"{max(times):.1f} ms)", flush=True)

    # Where the time goes. Sway's share: the binding event to the bound command running.
    sway_share = []
    for _ in range(ROUNDS):
        drain(events)
        STAMP.unlink(missing_ok=True)
        offset = time.time() - time.monotonic()
        subprocess.run(["wtype", "-k", "F10"], timeout=10)
        first = round_events(events, ("stamp",))
        if "stamp" in first and wait_until(lambda: read(STAMP).strip() != "", 5):
            sway_share.append((float(read(STAMP)) - (first["stamp"] + offset)) * 1000)
    # The instance's share: its socket to the capture stream, as the launcher writes to it.
    in_instance = []
    for _ in range(ROUNDS):
        drain(events)
        start = instance_key("press")
        first = round_events(events, ("new",))
        instance_key("cancel")
        instance_key("release")
        if "new" in first:
            in_instance.append((first["new"] - start) * 1000)
        round_events(events, ("remove",))
        time.sleep(0.4)
    print(f"{NAME}: sway's share {summary(sway_share) if sway_share else 'not measured'}; "
          f"the instance's (socket to capture stream) "
          f"{summary(in_instance) if in_instance else 'not measured'}; the rest is the "
          f"launcher's start and its socket", file=sys.stderr, flush=True)
