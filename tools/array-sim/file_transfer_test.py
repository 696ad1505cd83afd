"""Tests of the simulated array's SFTP and FTP servers and its code load (addresses 127.0.30.100-119).
Run by ctest as ArraySimulator.FileTransfer, apart from the other self-tests so both run side by side."""

import ftplib
import io
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

import paramiko

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from arraysim.bundle_check import BundleError, check_bundle, crc16, make_bundle  # noqa: E402
from arraysim.codeload import PROGRESS_NAMES  # noqa: E402
from test_array_sim import DEFAULT, Client, Document, Simulator  # noqa: E402

USER, PASSWORD = "manage", "!manage"
GOOD = make_bundle("NKDRIVE", "KS800SSD", "S2C0", bytes(range(256)) * 40)


class BundleCheckTest(unittest.TestCase):
    def test_crc_check_value(self):
        self.assertEqual(crc16(b"123456789"), 0x31C3)

    def test_good_bundle_gives_its_model_record(self):
        self.assertEqual(check_bundle(GOOD), {"vendor": "NKDRIVE", "model": "KS800SSD", "revision": "S2C0",
                                              "function": "GENERAL_SAS", "firmware_size": 10240})

    def test_every_damage_is_found(self):
        # offsets into the outer header, the model part, the firmware part, the trailers
        for offset in (0, 12, 20, 24, 92, 92 + 92 + 9, 92 + 92 + 35, 400, len(GOOD) // 2, len(GOOD) - 32,
                       len(GOOD) - 5, len(GOOD) - 1):
            with self.subTest(offset=offset):
                damaged = bytearray(GOOD)
                damaged[offset] ^= 0x40
                with self.assertRaises(BundleError):
                    check_bundle(bytes(damaged))
        for cut in (0, 50, len(GOOD) - 1):
            with self.subTest(cut=cut):
                with self.assertRaises(BundleError):
                    check_bundle(GOOD[:cut])
        with self.assertRaises(BundleError):
            check_bundle(GOOD + b"\0")

    def test_unknown_update_function_is_refused(self):
        with self.assertRaises(BundleError):
            check_bundle(make_bundle("NKDRIVE", "KS800SSD", "S2C0", b"fw", function=9))


class ArrayCase(unittest.TestCase):
    """One simulator per test, started with the default scenario and the given members laid over it."""

    ADDRESS = None

    def start(self, **overlay):
        overlay.setdefault("https", {"listen": False})
        self.folder = tempfile.TemporaryDirectory(prefix="array-sim-files-")
        overlay.setdefault("codeload", {}).setdefault("line_ms", 20)
        path = os.path.join(self.folder.name, "scenario.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"base": DEFAULT, **overlay}, handle)
        self.addCleanup(self.folder.cleanup)
        # another checkout's suite on this machine may hold the address for a while: try again
        deadline = time.monotonic() + 20
        while True:
            self.sim = Simulator(self.ADDRESS, path, self.folder.name)
            if self.sim.ready or time.monotonic() > deadline:
                break
            try:
                # the end of its output can come before the process is seen to end
                self.sim.process.wait(5)
                busy = b"Address already in use" in self.sim.process.stderr.read()
            except subprocess.TimeoutExpired:
                busy = False
            self.sim.stop()
            if not busy:
                break
            time.sleep(0.5)
        self.addCleanup(self.sim.stop)
        self.assertTrue(self.sim.ready)

    def sftp(self, user=USER, password=PASSWORD):
        transport = paramiko.Transport((self.ADDRESS, 1022))
        self.addCleanup(transport.close)
        transport.connect(username=user, password=password)
        return paramiko.SFTPClient.from_transport(transport)

    def ftp(self, user=USER, password=PASSWORD):
        client = ftplib.FTP()
        client.connect(self.ADDRESS, 21, timeout=5)
        self.addCleanup(client.close)
        client.login(user, password)
        return client

    def progress(self, name="progress:xml"):
        with self.sftp().open("/" + name) as handle:
            return handle.read()

    def lines(self, text):
        root = ElementTree.fromstring(text)
        return [(prop.get("name"), prop.text) for prop in root.iter("PROPERTY")]

    def wait_for_lines(self, done, missing, name="progress:xml", seconds=10):
        """The document's lines once done(lines) holds; fails with missing when they do not come in time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            lines = self.lines(self.progress(name))
            if lines and done(lines):
                return lines
            time.sleep(0.05)
        self.fail(missing)

    def wait_for_end(self, name="progress:xml", seconds=10):
        return self.wait_for_lines(lambda lines: "RETURN_CODE" in lines[-1][1], "no end line", name, seconds)

    def requests(self, kind):
        return [line for line in self.sim.log_lines() if len(line) > 1 and line[1] == kind]

    def drive_revision(self, location):
        client = Client(self.ADDRESS)
        client.login_hashed(USER, PASSWORD)
        document = Document(client.command(f"show disks {location}"))
        return document.value("revision", "drive")


class CodeLoadTest(ArrayCase):
    ADDRESS = "127.0.30.100"

    def test_good_bundle_over_sftp_loads_and_the_drive_reports_its_revision(self):
        self.start(https={"listen": True})
        self.assertEqual(self.drive_revision("1.5"), "S1B0")
        with self.sftp().open("/disk:1:5", "wb") as handle:
            handle.write(GOOD)
        lines = self.wait_for_end()
        self.assertEqual(lines[0], ("line1", "Code load started: disk:1:5"))
        self.assertEqual(lines[-1][1], "Code load complete RETURN_CODE: 8")
        self.assertEqual([name for name, _ in lines], [f"line{n}" for n in range(1, len(lines) + 1)])
        self.assertEqual(self.drive_revision("1.5"), "S2C0")
        # each controller's own document carries its letter
        for name, letter in (("progress:a:xml", "A"), ("progress:b:xml", "B")):
            self.assertEqual(ElementTree.fromstring(self.progress(name)).get("CONTROLLER"), letter)
        uploads = self.requests("UPLOAD")
        self.assertEqual(uploads, [["sftp", "UPLOAD", USER, "disk:1:5", str(len(GOOD)), "checked"]])
        for line in self.sim.log_lines():
            self.assertNotIn(PASSWORD, "\t".join(line))

    def test_load_cut_off_in_its_last_step_leaves_the_drive_as_it_was(self):
        self.start(https={"listen": True}, codeload={"line_ms": 400})
        with self.sftp().open("/disk:1:5", "wb") as handle:
            handle.write(GOOD)
        self.wait_for_lines(lambda lines: lines[-1][1] == "Verifying", "no last step")
        # a new image is accepted before the load's end
        held = self.sftp().open("/flash", "wb")
        time.sleep(0.8)
        self.assertEqual(self.lines(self.progress()), [])
        self.assertEqual(self.drive_revision("1.5"), "S1B0")
        held.close()

    def test_bundle_for_another_model_fails_the_load(self):
        self.start(https={"listen": True})
        bundle = make_bundle("NKDRIVE", "KV4000S7", "K3A0", b"firmware")
        with self.sftp().open("/disk:1:5", "wb") as handle:
            handle.write(bundle)
        lines = self.wait_for_end()
        self.assertEqual(lines[-1][1], "Code load complete RETURN_CODE: 11")
        self.assertIn("Bundle check failed", " ".join(text for _, text in lines))
        self.assertEqual(self.drive_revision("1.5"), "S1B0")
        self.assertEqual(self.requests("UPLOAD")[0][5], "rejected: bundle for NKDRIVE KV4000S7")


class NewTransferTest(ArrayCase):
    ADDRESS = "127.0.30.103"

    def shown(self):
        return {name: self.lines(self.progress(name)) for name in PROGRESS_NAMES}

    def wait_for_first_line(self, text):
        self.wait_for_lines(lambda lines: lines[0][1] == text, f"no line {text!r}")

    def test_accepted_upload_hides_the_running_load_until_its_own_starts(self):
        # a controller that has begun a new transfer reports no code load, not the one before it (here loads
        # that never report an end, so that no reader takes their report away)
        self.start(protocols={"ftp": "Enabled"}, codeload={"ending": "none"})
        with self.sftp().open("/disk:1:5", "wb") as handle:
            handle.write(GOOD)
        self.wait_for_first_line("Code load started: disk:1:5")
        for protocol in ("sftp", "ftp"):
            with self.subTest(protocol=protocol):
                # the image's first bytes are sent and the rest held back
                if protocol == "sftp":
                    held = self.sftp().open("/flash", "wb")
                    held.write(GOOD[:1000])
                    held.flush()
                else:
                    held = self.ftp().transfercmd("STOR flash:sys")
                    held.sendall(GOOD[:1000])
                deadline = time.monotonic() + 10
                while any(self.shown().values()) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.shown(), {name: [] for name in PROGRESS_NAMES})
                if protocol == "sftp":
                    held.write(GOOD[1000:])
                else:
                    held.sendall(GOOD[1000:])
                held.close()
                self.wait_for_first_line("Code load started: " + ("flash" if protocol == "sftp" else "flash:sys"))
        self.assertEqual([line[3] for line in self.requests("UPLOAD")], ["disk:1:5", "flash", "flash:sys"])

    def ftp_lines(self, name="progress:xml", reader=None):
        received = []
        (reader or self.ftp()).retrbinary("RETR " + name, received.append)
        return self.lines(b"".join(received))

    def test_every_reader_sees_the_last_report_until_a_new_image_is_accepted(self):
        # a controller knows nothing of who has read its report: it keeps it until it accepts a new image
        self.start(protocols={"ftp": "Enabled"})
        sized = self.ftp()
        sized.voidcmd("TYPE I")
        sized.size("progress:xml")  # told the size of a document without lines
        # the reply to STOR comes when the load has ended
        self.ftp().storbinary("STOR flash", io.BytesIO(b"controller image"))
        end = ("Code load started: flash", "Code load complete RETURN_CODE: 8")
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                for name, lines in self.shown().items():
                    self.assertEqual((lines[0][1], lines[-1][1]), end, name)
                    lines = self.ftp_lines(name)
                    self.assertEqual((lines[0][1], lines[-1][1]), end, name)
        lines = self.ftp_lines(reader=sized)
        self.assertEqual((lines[0][1], lines[-1][1]), end)
        # the first bytes of a new image are sent: the report is gone for every reader
        held = self.sftp().open("/disk:1:5", "wb")
        held.write(GOOD[:1000])
        held.flush()
        deadline = time.monotonic() + 10
        while any(self.shown().values()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.shown(), {name: [] for name in PROGRESS_NAMES})
        self.assertEqual(self.ftp_lines(), [])
        held.write(GOOD[1000:])
        held.close()
        self.wait_for_first_line("Code load started: disk:1:5")

    def test_late_accept_keeps_the_last_report_meanwhile(self):
        # the open for writing (SFTP) and the STOR (FTP) are answered 0.4 s late
        self.start(protocols={"ftp": "Enabled"}, file_transfer={"accept_ms": 400})
        with self.sftp().open("/flash", "wb") as handle:
            handle.write(b"controller image")
        end = self.wait_for_end()[-1][1]
        for protocol in ("sftp", "ftp"):
            with self.subTest(protocol=protocol):
                answered = []

                def upload():
                    if protocol == "sftp":
                        handle = self.sftp().open("/flash:sys", "wb")
                        answered.append(time.monotonic())
                        handle.write(b"system image")
                        handle.close()
                    else:
                        client = self.ftp()
                        client.voidcmd("TYPE I")
                        connection = client.transfercmd("STOR flash:sys")
                        answered.append(time.monotonic())
                        connection.sendall(b"system image")
                        connection.close()

                started = time.monotonic()
                uploader = threading.Thread(target=upload)
                uploader.start()
                # the earlier load's end is still reported to every reader while the accept is held back
                time.sleep(0.15)
                self.assertFalse(answered)
                self.assertEqual(self.lines(self.progress())[-1][1], end)
                self.assertEqual(self.ftp_lines()[-1][1], end)
                uploader.join(10)
                self.assertTrue(answered)
                self.assertGreaterEqual(answered[0] - started, 0.4)
                self.assertLess(answered[0] - started, 3)
                self.assertEqual(self.wait_for_end()[0][1], "Code load started: flash:sys")
        self.assertEqual([line[3] for line in self.requests("UPLOAD")], ["flash", "flash:sys", "flash:sys"])


class LateBeginTest(ArrayCase):
    ADDRESS = "127.0.30.104"

    def test_last_report_stays_until_the_new_load_begins(self):
        # the controller checks each image for a second before its load begins, and keeps the last report
        # until then (plain FTP answers the STOR at once here)
        self.start(protocols={"ftp": "Enabled"}, codeload={"begin_ms": 1000},
                   file_transfer={"ftp_reply": "at-once"})
        with self.sftp().open("/flash", "wb") as handle:
            handle.write(b"controller image")
        end = self.wait_for_end()
        for protocol, target in (("sftp", "flash:sys"), ("ftp", "flash:sys:all")):
            with self.subTest(protocol=protocol):
                if protocol == "sftp":
                    with self.sftp().open("/" + target, "wb") as handle:
                        handle.write(b"system image")
                else:
                    self.assertTrue(self.ftp().storbinary("STOR " + target, io.BytesIO(b"system image"))
                                    .startswith("226 "))
                arrived = time.monotonic()
                # accepted and arrived whole: every reader still sees the last report
                self.assertEqual(self.lines(self.progress()), end)
                self.assertEqual(self.ftp_lines(), end)
                first = self.wait_for_lines(lambda lines: lines[0][1] != end[0][1], "no new load")
                self.assertGreaterEqual(time.monotonic() - arrived, 0.9)
                self.assertEqual(first[0], ("line1", "Code load started: " + target))
                end = self.wait_for_end()
        self.assertEqual([line[3] for line in self.requests("UPLOAD")], ["flash", "flash:sys", "flash:sys:all"])

    def ftp_lines(self, name="progress:xml"):
        received = []
        self.ftp().retrbinary("RETR " + name, received.append)
        return self.lines(b"".join(received))

    def test_stor_answered_at_once_while_the_load_runs(self):
        self.start(protocols={"ftp": "Enabled"}, codeload={"line_ms": 400}, file_transfer={"ftp_reply": "at-once"})
        reply = self.ftp().storbinary("STOR flash", io.BytesIO(b"controller image"))
        self.assertEqual(reply, "226 Transfer complete.")
        # the load (six lines 0.4 s apart) is still running
        self.assertNotIn("RETURN_CODE", " ".join(text for _, text in self.lines(self.progress())))
        self.assertEqual(self.wait_for_end()[0][1], "Code load started: flash")


class ScenarioEndingTest(ArrayCase):
    ADDRESS = "127.0.30.101"

    def upload_over_ftp(self, target="flash", data=b"controller image"):
        self.ftp().storbinary("STOR " + target, io.BytesIO(data))

    def upload_over_sftp(self, target="flash", data=b"controller image"):
        # a load that never reports its end would hold a plain-FTP upload's reply for good
        with self.sftp().open("/" + target, "wb") as handle:
            handle.write(data)

    def test_endings_names_and_documents(self):
        cases = [
            ({"ending": 9}, lambda lines: lines[-1][1].endswith("RETURN_CODE: 9")),
            ({"ending": 10, "end_text": "RETURN_CODE: 10 and RETURN_CODE: 8"},
             lambda lines: lines[-1][1] == "RETURN_CODE: 10 and RETURN_CODE: 8"),
            ({"line_name": "LINE"}, lambda lines: lines[0][0] == "LINE1"),
            ({"line_name": "lines"}, lambda lines: {name for name, _ in lines} == {"lines"}),
        ]
        for codeload, check in cases:
            with self.subTest(codeload=codeload):
                self.start(protocols={"ftp": "Enabled"}, codeload=codeload)
                self.upload_over_ftp()
                self.assertTrue(check(self.wait_for_end()))
                self.sim.stop()

    def test_no_end_emptied_and_stale(self):
        self.start(protocols={"ftp": "Enabled"}, codeload={"ending": "none"})
        self.upload_over_sftp()
        time.sleep(0.5)
        lines = self.lines(self.progress())
        self.assertTrue(lines)
        self.assertNotIn("RETURN_CODE", " ".join(text for _, text in lines))
        self.sim.stop()

        self.start(protocols={"ftp": "Enabled"}, codeload={"ending": "emptied"})
        self.upload_over_sftp()
        time.sleep(0.5)
        self.assertEqual(self.lines(self.progress()), [])
        self.sim.stop()

        self.start(protocols={"ftp": "Enabled"}, codeload={"stale": True})
        before = self.progress()
        self.assertIn(b"RETURN_CODE: 8", before)
        self.upload_over_sftp()
        time.sleep(0.3)
        self.assertEqual(self.progress(), before)

    def test_wrong_controller_activity_and_malformed(self):
        self.start(protocols={"ftp": "Enabled"}, codeload={"controller": "C", "activity": "CodeLoad"})
        self.upload_over_ftp()
        time.sleep(0.3)
        root = ElementTree.fromstring(self.progress())
        self.assertEqual((root.get("CONTROLLER"), root.get("ACTIVITY")), ("C", "CodeLoad"))
        self.sim.stop()
        self.start(protocols={"ftp": "Enabled"}, codeload={"document": "malformed"})
        self.upload_over_ftp()
        time.sleep(0.3)
        with self.assertRaises(ElementTree.ParseError):
            ElementTree.fromstring(self.progress())


class ServiceTest(ArrayCase):
    ADDRESS = "127.0.30.102"

    def refused(self, port):
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((self.ADDRESS, port), timeout=2).close()

    def test_servers_listen_only_while_their_protocol_is_enabled(self):
        self.start(https={"listen": True})
        self.refused(21)
        self.sftp().listdir("/")
        client = Client(self.ADDRESS)
        client.login_hashed(USER, PASSWORD)
        client.command("set protocols ftp enabled sftp disabled")
        self.ftp().quit()
        self.refused(1022)
        client.command("set protocols sftp enabled ftp disabled")
        self.refused(21)
        self.sftp().listdir("/")

    def test_users_with_ftp_access_only(self):
        self.start(protocols={"ftp": "Enabled"})
        for user, password, accepted in ((USER, PASSWORD, True), ("monitor", "!monitor", True),
                                         ("alice@corp.example", "Alice#1", True), ("CORP\\bob", "Bob#1", True),
                                         ("noftp", "!noftp", False), (USER, "wrong", False),
                                         ("nobody", "x", False)):
            with self.subTest(user=user, password=password):
                if accepted:
                    self.sftp(user, password)
                    self.ftp(user, password)
                else:
                    with self.assertRaises(paramiko.AuthenticationException):
                        self.sftp(user, password)
                    with self.assertRaises(ftplib.error_perm):
                        self.ftp(user, password)

    def test_only_the_code_load_targets_take_writes(self):
        self.start(protocols={"ftp": "Enabled"})
        for target in ("flash", "flash:sys", "flash:sys:all", "disk:1:5"):
            with self.subTest(target=target):
                self.ftp().storbinary("STOR " + target, io.BytesIO(b"x"))
        with self.assertRaises(ftplib.error_perm):
            self.ftp().storbinary("STOR other.bin", io.BytesIO(b"x"))
        with self.assertRaises(IOError):
            self.sftp().open("/other.bin", "wb")
        with self.assertRaises(ftplib.error_perm):
            self.ftp().retrbinary("RETR disk:1:5", lambda data: None)

    def test_a_drive_that_refuses_or_cuts_its_file(self):
        self.start(protocols={"ftp": "Enabled"}, drive_outcomes={"1.1": "refused", "1.2": {"cut_after": 5000}})
        with self.assertRaises(IOError):
            self.sftp().open("/disk:1:1", "wb")
        with self.assertRaises(ftplib.error_perm) as refused:
            self.ftp().storbinary("STOR disk:1:1", io.BytesIO(b"x"))
        self.assertTrue(str(refused.exception).startswith("553 "))
        with self.assertRaises(Exception):
            with self.sftp().open("/disk:1:2", "wb") as handle:
                handle.write(b"z" * 100000)
        with self.assertRaises(Exception):
            self.ftp().storbinary("STOR disk:1:2", io.BytesIO(b"z" * 100000))
        # the other drives take their files whole
        with self.sftp().open("/disk:1:5", "wb") as handle:
            handle.write(GOOD)
        self.ftp().storbinary("STOR disk:1:3", io.BytesIO(b"y" * 100000))
        expected = [["sftp", "UPLOAD", USER, "disk:1:1", "0", "refused"],
                    ["ftp", "UPLOAD", USER, "disk:1:1", "0", "refused"],
                    ["sftp", "UPLOAD", USER, "disk:1:2", "5000", "cut"],
                    ["ftp", "UPLOAD", USER, "disk:1:2", "5000", "cut"],
                    ["sftp", "UPLOAD", USER, "disk:1:5", str(len(GOOD)), "checked"]]
        deadline = time.monotonic() + 10
        while len(self.requests("UPLOAD")) < 6 and time.monotonic() < deadline:
            time.sleep(0.05)
        uploads = self.requests("UPLOAD")
        self.assertEqual(uploads[:5], expected)
        self.assertEqual(uploads[5][3:5], ["disk:1:3", "100000"])

    def test_faults(self):
        self.start(protocols={"ftp": "Enabled"}, file_transfer={"sftp_login": "refuse", "cut_after": 100})
        with self.assertRaises(paramiko.AuthenticationException):
            self.sftp()
        with self.assertRaises(Exception):
            self.ftp().storbinary("STOR flash", io.BytesIO(b"y" * 100000))
        time.sleep(0.2)
        self.assertEqual(self.requests("UPLOAD"), [["ftp", "UPLOAD", USER, "flash", "100", "cut"]])
        self.sim.stop()

        self.start(file_transfer={"sftp_closed": True})
        self.refused(1022)
        self.sim.stop()

        self.start(protocols={"ftp": "Enabled"}, file_transfer={"silent": ["sftp", "ftp"]})
        for port in (1022, 21):
            with self.subTest(port=port):
                connection = socket.create_connection((self.ADDRESS, port), timeout=2)
                connection.settimeout(0.5)
                with self.assertRaises(socket.timeout):
                    connection.recv(1)
                connection.close()
