"""The simulated array ends however close together its stop signals come (SIGINT then SIGTERM, and the reverse)."""

import json
import os
import runpy
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR = os.path.join(HERE, "array_sim.py")
DEFAULT = os.path.join(HERE, "scenarios", "default.json")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

RUNS = 200  # of each order
BATCH = 25  # arrays started side by side
BOUND = 10.0  # seconds an array may take to end after its second signal
# an array that serves nothing binds no port, so every run can use the same address
QUIET = {"base": DEFAULT, "https": {"listen": False}, "protocols": {"sftp": "Disabled", "ftp": "Disabled"}}


def spin(microseconds):
    end = time.perf_counter_ns() + microseconds * 1000
    while time.perf_counter_ns() < end:
        pass


def start(arguments):
    """Runs array_sim.py as its own command line would, in a child forked from this process, whose interpreter
    has the array's modules loaded already: a run costs milliseconds instead of an interpreter's start. Returns
    the child's pid, its stdout and its stdin (kept open, as a test keeps it)."""
    out_read, out_write = os.pipe()
    in_read, in_write = os.pipe()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        code = 70
        try:
            os.dup2(in_read, 0)
            os.dup2(out_write, 1)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 2)
            for descriptor in (in_read, in_write, out_read, out_write, null):
                os.close(descriptor)
            sys.argv = [SIMULATOR, *arguments]
            runpy.run_path(SIMULATOR, run_name="__main__")
            code = 0
        except SystemExit as end:
            code = end.code if isinstance(end.code, int) else 1
        finally:
            os._exit(code)
    os.close(out_write)
    os.close(in_read)
    return pid, out_read, in_write


def read_ready(stdout, seconds=20.0):
    text = b""
    deadline = time.monotonic() + seconds
    while b"\n" not in text and time.monotonic() < deadline:
        if select.select([stdout], [], [], 0.1)[0]:
            piece = os.read(stdout, 64)
            if not piece:
                break
            text += piece
    return text.strip() == b"READY"


def exit_status(pid, deadline):
    """The child's exit code, or None when it has not ended by the deadline (it is then killed)."""
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return None
        time.sleep(0.01)


def measure(scenario):
    """Each order of SIGINT and SIGTERM RUNS times, the second signal 0 to 149 microseconds after the first.
    Returns the runs that did not end within BOUND and the exit codes of those that did."""
    runs = [((signal.SIGINT, signal.SIGTERM) if index % 2 == 0 else (signal.SIGTERM, signal.SIGINT),
             (index * 37) % 150) for index in range(2 * RUNS)]
    hangs, codes, unready = [], {}, 0
    for first in range(0, len(runs), BATCH):
        batch = [(start(["--address", "127.0.90.40", "--scenario", scenario]), order, delay)
                 for order, delay in runs[first:first + BATCH]]
        signalled = []
        for (pid, stdout, stdin), order, delay in batch:
            if read_ready(stdout):
                os.kill(pid, order[0])
                spin(delay)
                os.kill(pid, order[1])
                signalled.append(((pid, stdout, stdin), order, delay))
            else:
                unready += 1
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        deadline = time.monotonic() + BOUND
        for (pid, _, _), order, delay in signalled:
            code = exit_status(pid, deadline)
            if code is None:
                hangs.append(f"{order[0].name} then {order[1].name} after {delay} us")
            else:
                codes[code] = codes.get(code, 0) + 1
        for (_, stdout, stdin), _, _ in batch:
            os.close(stdout)
            os.close(stdin)
    return {"runs": len(runs), "unready": unready, "hangs": hangs, "exit_codes": codes}


class StopSignalsTest(unittest.TestCase):
    def test_two_signals_in_quick_succession_always_end_the_array(self):
        with tempfile.TemporaryDirectory() as folder:
            scenario = os.path.join(folder, "quiet.json")
            with open(scenario, "w", encoding="utf-8") as handle:
                json.dump(QUIET, handle)
            # measured in a process of its own, which has no other threads to fork with
            started = time.monotonic()
            result = subprocess.run([PYTHON, __file__, "measure", scenario], stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=240)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            report = json.loads(result.stdout)
            print(f"\n{report['runs']} runs, {len(report['hangs'])} hung, {time.monotonic() - started:.1f} s",
                  file=sys.stderr)
            self.assertEqual(report["unready"], 0)
            self.assertEqual(report["hangs"], [], f"{len(report['hangs'])} of {report['runs']} runs did not end")
            self.assertEqual(report["exit_codes"], {"0": 2 * RUNS})


if __name__ == "__main__":
    if sys.argv[1:2] == ["measure"]:
        sys.path.insert(0, HERE)
        import arraysim.simulator  # noqa: E402,F401  (loaded once, before the children are forked)
        print(json.dumps(measure(sys.argv[2])))
    else:
        unittest.main()
