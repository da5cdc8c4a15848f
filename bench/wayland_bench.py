#!/usr/bin/python3
"""The paste on Wayland, in a headless sway session (run inside tests/wayland/with-sway).

wayland_paste: Vozmo started by the compositor with the stand-in servers, then
wayland_paste_bench against a GTK window on Wayland that has the focus while another program
holds the clipboard. Prints "name: value unit (target ...)" lines; exits 1 when a figure cannot
be taken. The dictation key's figure is bench/sway_key_bench.py's.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "support"))
from sway_vozmo import RUNTIME, SwayVozmo, swaymsg  # noqa: E402
from sway_support import as_user  # noqa: E402
from session_util import paste_figure, session_args, wait_until, window_ready  # noqa: E402

args = session_args(bench=True)

with SwayVozmo("wayland_bench", args.vozmo, args.standins) as run:
    run.start()
    out_file = RUNTIME / "window.txt"
    swaymsg(f"exec NO_AT_BRIDGE=1 GDK_BACKEND=wayland python3 {args.window} {out_file} "
            f"2>{RUNTIME}/window.err")
    if not wait_until(lambda: window_ready(out_file), 30):
        run.fail("the GTK window did not get the focus")
    paste_figure(args.paste_bench, out_file,
                 as_user(["wl-copy", "--foreground", "contenido del usuario"]), run.started)
