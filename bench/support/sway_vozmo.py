"""What the benches run inside tests/wayland/with-sway share: Vozmo set up as after a first run
and started by the compositor with the stand-in servers, the processes to stop at the end, and
the way a figure that cannot be taken is reported.

Import it after putting this folder on sys.path; it puts tests/wayland and tests/support there.
"""
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "wayland"))
from sway_support import RUNTIME, USER, swaymsg  # noqa: E402
from session_util import (  # noqa: E402
    bench_fail, first_run_account, instance_and_servers_up, read, started_pid, stop_all,
    terminate, wait_until, write_starter)


class SwayVozmo:
    """Vozmo on the sway session, with every process a bench starts; use it in a `with` block,
    which stops them all, Vozmo last, by process id."""

    def __init__(self, bench, vozmo, standins):
        self.bench = bench
        self.vozmo = vozmo
        self.standins = standins
        self.started = []  # processes of ours, stopped newest first
        self.pid = None
        self.socket = RUNTIME / f"vozmo-{int(subprocess.check_output(['id', '-u', USER]))}.sock"

    def fail(self, why):
        log = read(RUNTIME / "data" / "Vozmo" / "logs" / "app.log")
        if log:
            print(f"{self.bench}: app.log ends:\n{log[-3000:]}", file=sys.stderr, flush=True)
        bench_fail(self.bench, RUNTIME, why)

    def popen(self, argv, **kwargs):
        proc = subprocess.Popen(argv, **kwargs)
        self.started.append(proc)
        return proc

    def start(self, bindings=()):
        """Binds `bindings` (sway bindsym arguments), then has sway start Vozmo and waits until
        it and its servers answer and the start-up has settled."""
        first_run_account(RUNTIME, "ropt")
        starter = write_starter(RUNTIME, self.vozmo, self.standins)
        subprocess.run(["chown", "-R", f"{USER}:nogroup", str(RUNTIME)], check=True)
        for binding in bindings:
            if swaymsg(f"bindsym {binding}").returncode != 0:
                self.fail(f"sway did not bind {binding}")
        if swaymsg("exec", str(starter)).returncode != 0:
            self.fail("sway did not start Vozmo")
        self.pid = started_pid(RUNTIME)
        if self.pid is None:
            self.fail("Vozmo did not start")
        if not wait_until(lambda: instance_and_servers_up(self.socket), 60):
            self.fail("Vozmo or its servers did not come up")
        time.sleep(2.0)  # the start-up message and the servers' warm-up settle

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.pid:
            terminate(self.pid)
        stop_all(self.started)
        return False
