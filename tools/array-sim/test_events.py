"""Tests of the scenario events, the per-drive code-load outcomes and the final-state dump (no servers)."""

import hashlib
import json
import os
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from arraysim.events import ArrayEvents, EventError, parse_drive_outcomes, parse_events  # noqa: E402
from arraysim.final_state import write_final_state  # noqa: E402
from arraysim.logins import Logins  # noqa: E402
from arraysim.scenario import ArrayState, Scenario, ScenarioError  # noqa: E402

DEFAULT = os.path.join(HERE, "scenarios", "default.json")


def make_events(events, outcomes=None, time_scale=1.0, file_transfer=None, logins=None):
    scenario = Scenario.load(DEFAULT)
    state = ArrayState(scenario)
    stopping = threading.Event()
    runner = ArrayEvents(parse_events(events), parse_drive_outcomes(outcomes or {}), state, time_scale, stopping,
                         file_transfer, logins)
    return runner, state, stopping


class ParseTest(unittest.TestCase):
    def test_bad_events_are_refused_with_their_place(self):
        rows = [
            ({"after": {"codeloads": 1}}, "nothing to change"),
            ({"after": {}, "https": "refuse"}, "events[0].after"),
            ({"after": {"codeloads": 1}, "https": "slow"}, "events[0].https"),
            ({"after": {"codeloads": 1}, "disk_group": "dg01"}, "needs properties"),
            ({"after": {"seconds": 1}, "for_seconds": 3, "drive": "1.1", "properties": {"state": "X"}},
             "only for an https outage"),
            ({"after": {"codeloads": 1}, "sftp_login": "maybe"}, "sftp_login"),
            ({"after": {"codeloads": 1}, "colour": "red", "https": "hang"}, "unknown key"),
            ({"after": {"codeloads": 1, "sftp_logins": 1}, "https": "hang"}, "events[0].after"),
            ({"after": {"codeloads": 1}, "drop_sessions": ""}, "events[0].drop_sessions"),
            ({"after": {"codeloads": 1}, "drop_sessions": 2}, "events[0].drop_sessions"),
        ]
        for event, words in rows:
            with self.subTest(words=words):
                with self.assertRaises(EventError) as caught:
                    parse_events([event])
                self.assertIn(words, str(caught.exception))
        for outcome in ("sometimes", {"cut_after": -1}, {"cut_after": "8k"}, {"cut_after": 10, "times": 1}, {},
                        True):
            with self.subTest(outcome=outcome):
                with self.assertRaises(EventError):
                    parse_drive_outcomes({"1.1": outcome})

    def test_a_scenario_reports_bad_events_as_scenario_errors(self):
        with self.assertRaises(ScenarioError):
            Scenario.from_dict({"events": [{"after": {"codeloads": "one"}, "https": "hang"}]})

    def test_load_begin_delay(self):
        self.assertIsNone(Scenario.from_dict({}).codeload.begin_ms)
        self.assertEqual(Scenario.from_dict({"codeload": {"begin_ms": 5000}}).codeload.begin_ms, 5000.0)
        self.assertEqual(Scenario.from_dict({"codeload": {"begin_ms": 0}}).codeload.begin_ms, 0.0)
        for bad in (-1, "5s", True):
            with self.subTest(bad=bad):
                with self.assertRaises(ScenarioError):
                    Scenario.from_dict({"codeload": {"begin_ms": bad}})


class EventTest(unittest.TestCase):
    def test_disk_group_and_drive_change_after_the_counted_code_loads(self):
        runner, state, _ = make_events([
            {"after": {"codeloads": 2}, "disk_group": "00c0ff4a2b1c0000a1b2c3d4e5f60001",
             "properties": {"status": "CRIT"}},
            {"after": {"codeloads": 1}, "drive": "1.2", "properties": {"state": "LEFTOVR"}},
        ])
        runner.codeload_ended("disk:1:1")
        self.assertEqual(state.disk_groups()[0]["status"], "FTOL")
        self.assertEqual(state.drives()[1]["state"], "LEFTOVR")
        runner.codeload_ended("disk:1:2")
        self.assertEqual(state.disk_groups()[0]["status"], "CRIT")
        self.assertEqual(state.disk_groups()[1]["status"], "FTOL")
        self.assertEqual(len(runner.fired), 2)

    def test_events_at_second_zero_apply_before_the_array_answers(self):
        runner, state, _ = make_events([{"after": {"seconds": 0}, "drive": "1.1", "properties": {"revision": "N004"}}])
        runner.start()
        self.assertEqual(state.drives()[0]["revision"], "N004")

    def test_https_outage_for_a_while_and_for_good(self):
        runner, _, stopping = make_events([
            {"after": {"codeloads": 1}, "https": "refuse", "for_seconds": 4},
            {"after": {"codeloads": 2}, "https": "hang"},
        ], time_scale=0.05)
        self.assertEqual(runner.https_outage(), "")
        runner.codeload_ended("disk:1:1")
        self.assertEqual(runner.https_outage(), "refuse")
        time.sleep(0.4)
        self.assertEqual(runner.https_outage(), "")
        runner.codeload_ended("disk:1:2")
        self.assertEqual(runner.https_outage(), "hang")
        waiter = threading.Thread(target=runner.wait_while_hanging)
        waiter.start()
        waiter.join(0.3)
        self.assertTrue(waiter.is_alive(), "a hang holds the request")
        stopping.set()
        waiter.join(2)
        self.assertFalse(waiter.is_alive(), "the array's stop ends a hang")

    def test_seconds_after_a_code_load(self):
        runner, state, _ = make_events(
            [{"after": {"codeloads": 1, "seconds": 4}, "drive": "1.1", "properties": {"state": "LEFTOVR"}}],
            time_scale=0.05)
        runner.start()
        self.assertEqual(state.drives()[0]["state"], "LINEAR POOL")
        runner.codeload_ended("disk:1:1")
        self.assertEqual(state.drives()[0]["state"], "LINEAR POOL", "not before its seconds")
        time.sleep(0.4)
        self.assertEqual(state.drives()[0]["state"], "LEFTOVR")

    def test_sftp_log_in_switches(self):
        class Settings:
            sftp_login = "accept"
        settings = Settings()
        runner, _, _ = make_events([{"after": {"codeloads": 1}, "sftp_login": "refuse"}], file_transfer=settings)
        runner.codeload_ended("disk:1:1")
        self.assertEqual(settings.sftp_login, "refuse")

    def test_sftp_log_in_switches_after_the_counted_log_ins(self):
        class Settings:
            sftp_login = "refuse"
        settings = Settings()
        runner, _, _ = make_events([{"after": {"sftp_logins": 2}, "sftp_login": "accept"}], file_transfer=settings)
        runner.start()
        runner.sftp_login_answered()
        self.assertEqual(settings.sftp_login, "refuse")
        runner.codeload_ended("disk:1:1")
        self.assertEqual(settings.sftp_login, "refuse", "code loads are not log-ins")
        runner.sftp_login_answered()
        self.assertEqual(settings.sftp_login, "accept")

    def test_dropped_sessions_are_those_of_one_address(self):
        logins = Logins(Scenario.load(DEFAULT))
        runner, _, _ = make_events([{"after": {"codeloads": 1}, "drop_sessions": "127.0.0.2"}], logins=logins)
        digest = hashlib.md5(b"manage_!manage").hexdigest()
        first = logins.login("127.0.0.2", digest, None)
        other = logins.login("127.0.0.3", digest, None)
        runner.codeload_ended("disk:1:1")
        self.assertIsNone(logins.session("127.0.0.2", first.key), "the restarted controller forgot its key")
        self.assertEqual(logins.session("127.0.0.3", other.key), other, "the other controller keeps its own")
        again = logins.login("127.0.0.2", digest, None)
        self.assertEqual(logins.session("127.0.0.2", again.key), again, "a new log-in opens a session again")

    def test_drive_outcomes(self):
        runner, _, _ = make_events([], {"1.1": "failed", "1.2": "none", "1.3": 9, "1.4": "corrupt"})
        self.assertEqual(runner.outcome("disk:1:1", 8, True), (None, False))
        self.assertEqual(runner.outcome("disk:1:2", 8, True), ("none", False))
        self.assertEqual(runner.outcome("disk:1:3", 8, True), (9, True))
        self.assertEqual(runner.outcome("disk:1:5", 8, True), (8, True))
        self.assertEqual(runner.outcome("disk:1:1", 11, False), (11, False), "a refused bundle stays refused")
        self.assertEqual(runner.arrived("disk:1:1", b"abcd"), b"abcd")
        damaged = runner.arrived("disk:1:4", b"abcd")
        self.assertEqual(len(damaged), 4)
        self.assertNotEqual(damaged, b"abcd")

    def test_transfer_faults_of_a_drive(self):
        runner, _, _ = make_events([], {"1.1": "refused", "1.2": {"cut_after": 8192}, "1.3": "failed"})
        self.assertEqual([runner.write_refused(f"disk:1:{slot}") for slot in (1, 2, 3)], [True, False, False])
        self.assertFalse(runner.write_refused("flash"))
        self.assertEqual([runner.cut_after(f"disk:1:{slot}", -1) for slot in (1, 2, 3)], [-1, 8192, -1])
        self.assertEqual(runner.cut_after("disk:1:4", 100), 100, "the scenario's own cut for the others")
        # an upload the cut did not reach (a file of 8192 bytes at most) loads as any other
        self.assertEqual(runner.outcome("disk:1:2", 8, True), (8, True))


class FinalStateTest(unittest.TestCase):
    def test_dump_names_revisions_groups_protocols_and_loads(self):
        runner, state, _ = make_events([])
        state.set_drive_property("1.1", "revision", "N004")
        state.set_protocol("ftp", True)

        class Codeload:
            loads = 3

        class Simulator:
            pass
        simulator = Simulator()
        simulator.state, simulator.codeload, simulator.events = state, Codeload(), runner
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "final.json")
            write_final_state(path, simulator)
            with open(path, encoding="utf-8") as handle:
                dump = json.load(handle)
        self.assertEqual(dump["drives"]["1.1"]["revision"], "N004")
        self.assertEqual(dump["drives"]["1.3"]["revision"], "K2A1")
        self.assertEqual(dump["disk_groups"], {"dg01": "FTOL", "dg02": "FTOL"})
        self.assertEqual(dump["protocols"]["ftp"], "Enabled")
        self.assertEqual(dump["codeloads"], 3)


if __name__ == "__main__":
    unittest.main()
