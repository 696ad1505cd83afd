#!/usr/bin/python3
"""Runs one simulated storage array on a loopback address until SIGTERM, SIGINT, the end of stdin or the
end of the process that started it."""

import argparse
import os
import select
import signal
import stat
import sys

# taken before anything slow, so that a parent which ends early is still seen to end
_PARENT = os.getppid()

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from arraysim.scenario import Scenario, ScenarioError  # noqa: E402
from arraysim.simulator import ArraySimulator, check_loopback  # noqa: E402


def _time_scale_default():
    try:
        return float(os.environ.get("KVO_TIME_SCALE", "1"))
    except ValueError:
        return 1.0


def _parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Simulated storage array management controller (loopback only)."
    )
    parser.add_argument("--address", required=True, help="loopback address to listen on, e.g. 127.0.0.2")
    parser.add_argument("--also-address", action="append", default=[],
                        help="a further loopback address the same array answers on (repeatable)")
    parser.add_argument("--scenario", required=True, help="scenario file (JSON)")
    parser.add_argument("--https-port", type=int, default=443, help="HTTPS port (default 443)")
    parser.add_argument("--telnet-port", type=int, default=23,
                        help="TELNET port when the scenario enables TELNET (default 23)")
    parser.add_argument("--sftp-port", type=int, default=None,
                        help="SFTP port (default: the scenario's sftp-port protocol property, else 1022)")
    parser.add_argument("--ftp-port", type=int, default=21, help="FTP port (default 21)")
    parser.add_argument("--time-scale", type=float, default=None,
                        help="factor for the array's own pauses (default: KVO_TIME_SCALE or 1)")
    parser.add_argument("--log", help="append one line per received request to this file")
    parser.add_argument("--final-state", help="at exit, write the array's final state (JSON) to this file")
    arguments = parser.parse_args(argv)
    try:
        arguments.address = check_loopback(arguments.address)
        arguments.also_address = [check_loopback(extra) for extra in arguments.also_address]
    except ValueError as error:
        parser.error(str(error))
    if arguments.time_scale is None:
        arguments.time_scale = _time_scale_default()
    if arguments.time_scale < 0:
        parser.error("--time-scale must not be negative")
    return arguments


def _stdin_is_null():
    try:
        mode = os.fstat(0)
    except OSError:
        return True
    null = os.stat(os.devnull)
    return stat.S_ISCHR(mode.st_mode) and mode.st_rdev == null.st_rdev


def _stop_on_signals():
    """A pipe that SIGTERM and SIGINT write their number to as they arrive. The handlers themselves do nothing:
    a second signal runs its handler inside the first one, on the same thread, so a handler that took a lock
    would wait for ever on itself."""
    wake, signalled = os.pipe()
    os.set_blocking(signalled, False)
    signal.set_wakeup_fd(signalled, warn_on_full_buffer=False)
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: None)
    return wake


def _wait_for_stop(wake):
    """Returns when a stop signal came, when stdin reached its end (a parent that dies takes the array with
    it; stdin on /dev/null is not watched) or when the process that started the array ended (an orphan is
    adopted by another process)."""
    watched = [wake] if _stdin_is_null() else [wake, 0]
    while os.getppid() == _PARENT:
        readable, _, _ = select.select(watched, [], [], 0.5)
        if wake in readable:
            return
        if 0 in readable:
            try:
                if not os.read(0, 4096):
                    return
            except OSError:
                return


def main(argv=None):
    arguments = _parse_arguments(argv)
    try:
        scenario = Scenario.load(arguments.scenario)
    except ScenarioError as error:
        print(f"array-sim: {error}", file=sys.stderr)
        return 2
    wake = _stop_on_signals()
    simulator = ArraySimulator(arguments.address, scenario, arguments.https_port, arguments.telnet_port,
                               arguments.time_scale, arguments.log, arguments.sftp_port, arguments.ftp_port,
                               also_addresses=arguments.also_address)
    simulator.final_state_path = arguments.final_state
    try:
        simulator.start()
    except OSError as error:
        print(f"array-sim: cannot listen on {arguments.address}: {error.strerror or error}", file=sys.stderr)
        return 2
    print("READY", flush=True)
    try:
        _wait_for_stop(wake)
    finally:
        simulator.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
