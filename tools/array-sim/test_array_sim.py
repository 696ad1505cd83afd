"""Tests of the simulated array: runs it on 127.0.90.x:443 and talks to it as a client would."""

import base64
import hashlib
import http.client
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
import xml.etree.ElementTree as ElementTree
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR = os.path.join(HERE, "array_sim.py")
DEFAULT = os.path.join(HERE, "scenarios", "default.json")
OLDER = os.path.join(HERE, "scenarios", "older.json")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

sys.path.insert(0, HERE)
from arraysim.pacing import split_within  # noqa: E402
from arraysim.scenario import Scenario, ScenarioError  # noqa: E402


def client_context(tls_1_0=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if tls_1_0:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    return context


class Simulator:
    """One simulator process on an address of its own, with its request log."""

    def __init__(self, address, scenario, folder, extra=()):
        self.address = address
        self.log_path = os.path.join(folder, f"requests-{address}.log")
        self.process = subprocess.Popen(
            [PYTHON, SIMULATOR, "--address", address, "--scenario", scenario, "--log", self.log_path,
             "--time-scale", "1", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        self.ready = self._wait_ready(20.0)

    def _wait_ready(self, seconds):
        deadline = time.monotonic() + seconds
        line = b""
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if readable:
                line = self.process.stdout.readline()
                return line.strip() == b"READY"
            if self.process.poll() is not None:
                return False
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()

    def log_lines(self):
        with open(self.log_path, encoding="utf-8") as handle:
            return [line.rstrip("\n").split("\t") for line in handle]


class Client:
    """A minimal client of the array's API."""

    def __init__(self, address, context=None, timeout=5.0):
        self.address = address
        self.context = context or client_context()
        self.timeout = timeout
        self.key = None
        self.user = None

    def get(self, path, headers=None):
        connection = http.client.HTTPSConnection(self.address, 443, context=self.context,
                                                 timeout=self.timeout)
        try:
            connection.request("GET", path, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def login_hashed(self, user, password):
        digest = hashlib.md5(f"{user}_{password}".encode()).hexdigest()
        return self._login(user, f"/api/login/{digest}")

    def login_comma(self, user, password):
        credential = base64.b64encode(f"{user},{password}".encode()).decode()
        return self._login(user, "/api/login/" + credential)

    def login_basic(self, user, password):
        credential = base64.b64encode(f"{user}:{password}".encode()).decode()
        return self._login(user, "/api/login/", {"Authorization": "Basic " + credential})

    def _login(self, user, path, headers=None):
        _, body = self.get(path, headers)
        document = Document(body)
        if document.return_code == 1:
            self.key = document.value("response")
            self.user = user
        return document

    def command(self, command, data_type="api"):
        path = "/api/" + "/".join(quote(word, safe="@.,-") for word in command.split(" "))
        headers = {
            "Cookie": f"wbisessionkey={self.key}; wbiusername={self.user}",
            "sessionKey": self.key or "",
        }
        if data_type:
            headers["dataType"] = data_type
        return self.get(path, headers)[1]


class Document:
    """A parsed answer: its objects in order and the status object's values."""

    def __init__(self, body):
        self.root = ElementTree.fromstring(body)
        self.objects = [
            (obj.get("basetype"), obj.get("name"),
             [(p.get("name"), p.text or "") for p in obj.findall("PROPERTY")])
            for obj in self.root.findall("OBJECT")
        ]

    def value(self, name, object_name=None):
        for _, obj_name, properties in self.objects:
            if object_name is None or obj_name == object_name:
                for prop_name, text in properties:
                    if prop_name == name:
                        return text
        return None

    @property
    def return_code(self):
        value = self.value("return-code", "status")
        return None if value is None else int(value)

    def names(self):
        return [name for _, name, _ in self.objects]


class SimulatorCase(unittest.TestCase):
    """Starts one simulator for the class; subclasses set ADDRESS and SCENARIO (a dict or a path)."""

    ADDRESS = None
    SCENARIO = DEFAULT
    EXTRA = ()  # further command-line options of the simulator

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="array-sim-test-")
        scenario = cls.SCENARIO
        if isinstance(scenario, dict):
            path = os.path.join(cls.folder.name, "scenario.json")
            with open(path, "w", encoding="utf-8") as handle:
                json.dump(scenario, handle)
            scenario = path
        cls.sim = Simulator(cls.ADDRESS, scenario, cls.folder.name, cls.EXTRA)
        if not cls.sim.ready:
            error = cls.sim.process.stderr.read1(4096) if cls.sim.process.poll() is not None else b""
            cls.sim.stop()
            cls.folder.cleanup()
            raise RuntimeError(f"simulator on {cls.ADDRESS} did not start: {error.decode(errors='replace')}")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.folder.cleanup()

    def logged_in(self, user="manage", password="!manage"):
        client = Client(self.ADDRESS)
        self.assertEqual(client.login_hashed(user, password).return_code, 1)
        return client


class LoginTest(SimulatorCase):
    ADDRESS = "127.0.90.1"

    def test_each_form_for_local_and_directory_users(self):
        cases = [
            ("hashed", "manage", "!manage", 1),
            ("hashed", "manage", "wrong", 2),
            ("hashed", "alice@corp.example", "Alice#1", 2),  # directory users have no hashed form
            ("comma", "alice@corp.example", "Alice#1", 1),
            ("comma", "alice@corp.example", "Alice#2", 2),
            ("comma", "manage", "!manage", 1),
            ("basic", "CORP\\bob", "Bob#1", 1),
            ("basic", "alice@corp.example", "Alice#1", 1),
            ("basic", "nobody", "x", 2),
        ]
        for form, user, password, expected in cases:
            with self.subTest(form=form, user=user, password=password):
                client = Client(self.ADDRESS)
                document = getattr(client, "login_" + form)(user, password)
                self.assertEqual(document.return_code, expected)
                key = document.value("response")
                if expected == 1:
                    self.assertRegex(key, r"^[0-9a-f]{32}$")
                    self.assertEqual(document.value("response-type"), "Success")
                else:
                    self.assertNotRegex(key, r"^[0-9a-f]{32}$")

    def test_comma_form_with_slash_and_plus_in_base64(self):
        # this password makes the Base64 text contain "/" and "+"
        password = "?>?>~~"
        credential = base64.b64encode(f"alice@corp.example,{password}".encode()).decode()
        self.assertTrue("/" in credential or "+" in credential)
        scenario_user = Scenario.load(DEFAULT).directory_users["alice@corp.example"]
        self.assertNotEqual(scenario_user.password, password)
        status, body = Client(self.ADDRESS).get("/api/login/" + credential)
        self.assertEqual((status, Document(body).return_code), (200, 2))

    def test_sessions_are_distinct_and_needed(self):
        first, second = self.logged_in(), self.logged_in()
        self.assertNotEqual(first.key, second.key)
        stranger = Client(self.ADDRESS)
        stranger.key, stranger.user = "0" * 32, "manage"
        self.assertEqual(Document(stranger.command("show system")).return_code, -4)

    def test_session_key_from_cookie_alone(self):
        client = self.logged_in()
        _, body = client.get("/api/show/system", {"Cookie": f"wbisessionkey={client.key}", "dataType": "api"})
        self.assertEqual(Document(body).return_code, 0)

    def test_without_data_type_the_answer_is_console_text(self):
        body = self.logged_in().command("show system", data_type=None)
        self.assertIn(b"product-id: HVX-D4\r\n", body)
        self.assertTrue(body.endswith(b"Success: Command completed successfully.\r\n"))
        self.assertRaises(ElementTree.ParseError, ElementTree.fromstring, body)

    def test_unknown_paths(self):
        self.assertEqual(Client(self.ADDRESS).get("/index.html")[0], 404)


class TwoControllerSessionsTest(SimulatorCase):
    """One array on two addresses: one state, but each controller knows only the sessions it opened."""

    ADDRESS = "127.0.90.15"
    OTHER = "127.0.90.16"
    EXTRA = ("--also-address", OTHER)

    def test_a_key_works_only_on_the_address_that_issued_it(self):
        first = self.logged_in()
        second = Client(self.OTHER)
        self.assertEqual(second.login_hashed("manage", "!manage").return_code, 1)
        # a later log-in on the other controller leaves the first one's session as it was
        self.assertEqual(Document(first.command("show system")).return_code, 0)
        self.assertEqual(Document(second.command("show system")).return_code, 0)
        for key, address in ((first.key, self.OTHER), (second.key, self.ADDRESS)):
            with self.subTest(address=address):
                stranger = Client(address)
                stranger.key, stranger.user = key, "manage"
                document = Document(stranger.command("show system"))
                self.assertEqual(document.return_code, -4)

    def test_one_state_behind_both_addresses(self):
        self.assertEqual(Document(self.logged_in().command("set protocols ftp enabled")).return_code, 0)
        other = Client(self.OTHER)
        other.login_hashed("manage", "!manage")
        self.assertEqual(Document(other.command("show protocols")).value("ftp"), "Enabled")
        self.assertEqual(Document(other.command("set protocols ftp disabled")).return_code, 0)


class CommandTest(SimulatorCase):
    ADDRESS = "127.0.90.2"

    def test_show_users(self):
        client = self.logged_in()
        document = Document(client.command("show users manage"))
        self.assertEqual(document.return_code, 0)
        self.assertEqual(document.names(), ["user", "status"])
        self.assertEqual(document.value("username"), "manage")
        self.assertEqual(document.value("roles"), "manage,monitor")
        self.assertEqual(document.value("interface-access-ftp"), "x")
        self.assertEqual(Document(client.command("show users nobody")).return_code, -3)

    def test_directory_user_path(self):
        client = Client(self.ADDRESS)
        self.assertEqual(client.login_comma("alice@corp.example", "Alice#1").return_code, 1)
        whoami = Document(client.command("whoami"))
        self.assertEqual(whoami.names()[0], "logon-user-detail")
        self.assertEqual(whoami.value("logon-user"), "alice@corp.example")
        self.assertEqual(whoami.value("logon-user-type"), "LDAP")
        self.assertEqual(whoami.value("logon-usergroup"), "Storage Admins")
        ldap = Document(client.command("show ldap-parameters"))
        self.assertEqual(ldap.value("ldap-protocol", "ldap-parameters"), "Enabled")
        group = Document(client.command('show user-groups "Storage Admins"'))
        self.assertEqual(group.names(), ["usergroup", "status"])
        self.assertEqual(group.value("roles"), "manage,monitor")
        self.assertEqual(Document(client.command('show user-groups "Nobody"')).return_code, -3)

    def test_local_whoami(self):
        whoami = Document(self.logged_in().command("whoami"))
        self.assertEqual(whoami.value("logon-user-type"), "Local")
        self.assertEqual(whoami.value("logon-user"), "manage")

    def test_cli_parameters(self):
        client = self.logged_in()
        for command, expected in [
            ("set cli-parameters api pager disabled", 0),
            ("set cli-parameters api pager disabled timeout 300", 0),
            ("set cli-parameters locale en", 0),
            ("set cli-parameters bogus", -2),
            ("set cli-parameters", -2),
            ("show bogus", -1),
        ]:
            with self.subTest(command=command):
                self.assertEqual(Document(client.command(command)).return_code, expected)

    def test_configuration_objects_in_scenario_order(self):
        document = Document(self.logged_in().command("show configuration"))
        self.assertEqual(
            document.names(),
            ["system-information", "controllers", "controller-a", "controller-a-versions", "controller-b",
             "controller-b-versions", "enclosure", "system-redundancy"] + ["drive"] * 6
            + ["disk-group"] * 2 + ["fan-details", "status"],
        )
        self.assertEqual(document.value("product-id", "system-information"), "HVX-D4")
        drive = document.objects[8][2]
        names = [name for name, _ in drive]
        read_by_client = ("enclosure-id", "slot", "serial-number", "vendor", "model", "revision", "type",
                          "dual-port", "attributes", "job-running", "virtual-disk-serial", "state", "status",
                          "size")
        for name in read_by_client:
            self.assertIn(name, names)
        self.assertLess(names.index("serial-number"), names.index("status"))
        second = [name for name, _ in document.objects[9][2]]
        self.assertGreater(second.index("vendor"), second.index("model"))
        self.assertEqual(document.value("system-location"), "Lab 2 \u2013 Rack 4 & spare shelf")

    def test_protocols_switch(self):
        client = self.logged_in()
        protocols = Document(client.command("show protocols"))
        names = [name for name, _ in protocols.objects[0][2]]
        self.assertLess(names.index("sftp-port"), names.index("ssh-port"))
        self.assertEqual(protocols.value("sftp"), "Enabled")
        self.assertEqual(protocols.value("ftp"), "Disabled")
        self.assertEqual(Document(client.command("set protocols ftp enabled")).return_code, 0)
        self.assertEqual(Document(client.command("set protocols sftp disabled")).return_code, 0)
        protocols = Document(client.command("show protocols"))
        self.assertEqual((protocols.value("ftp"), protocols.value("sftp")), ("Enabled", "Disabled"))
        self.assertEqual(Document(client.command("set protocols gopher enabled")).return_code, -2)
        self.assertEqual(Document(client.command("set protocols ftp")).return_code, -2)
        client.command("set protocols ftp disabled sftp enabled")
        protocols = Document(client.command("show protocols"))
        self.assertEqual((protocols.value("ftp"), protocols.value("sftp")), ("Disabled", "Enabled"))

    def test_listings_and_disks(self):
        client = self.logged_in()
        groups = Document(client.command("show disk-groups"))
        self.assertEqual(groups.names(), ["disk-group", "disk-group", "status"])
        self.assertEqual(groups.objects[0][0], "disk-groups")
        self.assertEqual(Document(client.command("show vdisks")).return_code, -1)
        one = Document(client.command("show disk-groups dg02"))
        self.assertEqual(one.value("serial-number"), "00c0ff4a2b1c0000a1b2c3d4e5f60002")
        disk = Document(client.command("show disks 1.5"))
        self.assertEqual(disk.names(), ["drive", "status"])
        self.assertEqual((disk.value("state"), disk.value("slot")), ("AVAIL", "5"))
        self.assertEqual(Document(client.command("show disks disk_01.06")).value("state"), "LEFTOVR")
        self.assertEqual(Document(client.command("show disks 1.1,1.2")).names().count("drive"), 2)
        self.assertEqual(Document(client.command("show disks 9.9")).return_code, -3)

    def test_system_and_advanced_settings(self):
        client = self.logged_in()
        self.assertEqual(Document(client.command("show system")).value("product-id"), "HVX-D4")
        settings = Document(client.command("show advanced-settings"))
        self.assertEqual(settings.return_code, 0)
        self.assertEqual(settings.value("background-scrub"), "Enabled")

    def test_request_log(self):
        client = Client(self.ADDRESS)
        client.login_basic("alice@corp.example", "Alice#1")
        client.command("show ldap-parameters")
        lines = self.sim.log_lines()
        login = [line for line in lines if line[2] == "/api/login/"]
        self.assertIn("Authorization=Basic alice@corp.example", login[-1])
        # no user name to be had: the scheme alone
        Client(self.ADDRESS).get("/api/login/", {"Authorization": "Basic !!not-base64"})
        Client(self.ADDRESS).get("/api/login/", {"Authorization": "Bearer abc:def"})
        lines = self.sim.log_lines()
        self.assertEqual([line[3] for line in lines[-2:]], ["Authorization=Basic", "Authorization=Bearer"])
        command = [line for line in lines if line[2] == "/api/show/ldap-parameters"][-1]
        self.assertEqual(command[:2], ["https", "GET"])
        self.assertEqual(command[-1], "tls=TLSv1.3")
        self.assertIn(f"sessionKey={client.key}", command)
        self.assertIn("dataType=api", command)
        self.assertIn(f"Cookie=wbisessionkey={client.key}; wbiusername=alice@corp.example", command)
        with open(self.sim.log_path, encoding="utf-8") as handle:
            text = handle.read()
        self.assertNotIn("Alice#1", text)
        self.assertNotIn(base64.b64encode(b"alice@corp.example:Alice#1").decode(), text)


class FaultTest(SimulatorCase):
    ADDRESS = "127.0.90.3"
    SCENARIO = {
        "base": DEFAULT,
        "answers": {"transfer": "length", "pieces": 2, "pause_ms": 1},
        "faults": {
            "show protocols": 1,
            "show disk-groups": "malformed",
            "show advanced-settings": "hang",
            "show system": "no-return-code",
            "show ldap-parameters": "close",
            "show users": {"fault": "close", "after": "<OBJECT"},
            "show disks": {"fault": 1, "skip": 1, "times": 2},
            "show disks 1.6": -7,
        },
    }

    def test_return_code_fault(self):
        document = Document(self.logged_in().command("show protocols"))
        self.assertEqual(document.return_code, 1)
        self.assertEqual(document.value("response-type"), "Error")

    def test_malformed(self):
        body = self.logged_in().command("show disk-groups")
        self.assertIn(b"<RESPONSE", body)
        self.assertIn(b"return-code", body)
        self.assertRaises(ElementTree.ParseError, ElementTree.fromstring, body)

    def test_no_return_code(self):
        document = Document(self.logged_in().command("show system"))
        self.assertIsNone(document.return_code)
        self.assertEqual(document.value("product-id"), "HVX-D4")

    def test_hang_sends_part_then_nothing(self):
        client = self.logged_in()
        connection = http.client.HTTPSConnection(self.ADDRESS, 443, context=client.context, timeout=1.0)
        try:
            connection.request("GET", "/api/show/advanced-settings",
                               headers={"sessionKey": client.key, "dataType": "api"})
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            length = int(response.getheader("Content-Length"))
            received = response.read1(length)
            self.assertTrue(0 < len(received) < length)
            with self.assertRaises((TimeoutError, socket.timeout)):
                while True:
                    if not response.read1(length):
                        self.fail("the connection ended")
        finally:
            connection.close()

    def test_close_without_answer(self):
        client = self.logged_in()
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            client.command("show ldap-parameters")

    def test_close_after_part_of_the_answer(self):
        client = self.logged_in()
        with self.assertRaises(http.client.IncompleteRead) as cut:
            client.command("show users manage")
        self.assertTrue(cut.exception.partial.startswith(b"<?xml"))
        self.assertTrue(cut.exception.partial.endswith(b"<OBJECT"))

    def test_skip_and_times_and_longest_key(self):
        client = self.logged_in()
        codes = [Document(client.command("show disks 1.1")).return_code for _ in range(4)]
        self.assertEqual(codes, [0, 1, 1, 0])
        self.assertEqual(Document(client.command("show disks 1.6")).return_code, -7)


class LoginFaultTest(SimulatorCase):
    ADDRESS = "127.0.90.4"
    SCENARIO = {"base": DEFAULT, "faults": {"login": {"fault": 3, "times": 1}}}

    def test_login_return_code(self):
        self.assertEqual(Client(self.ADDRESS).login_hashed("manage", "!manage").return_code, 3)
        self.assertEqual(Client(self.ADDRESS).login_hashed("manage", "!manage").return_code, 1)


class CloseTransferTest(SimulatorCase):
    ADDRESS = "127.0.90.12"
    SCENARIO = {
        "base": DEFAULT,
        "answers": {"transfer": "close", "pieces": 2},
        "faults": {"show users": {"fault": "close", "after": "<OBJECT"}},
    }

    def test_close_after_part_of_the_answer_ends_it(self):
        # without a length the close is the answer's end: only the document shows that it was cut
        body = self.logged_in().command("show users manage")
        self.assertTrue(body.startswith(b"<?xml"))
        self.assertTrue(body.endswith(b"<OBJECT"))

    def test_answer_ended_by_closing_the_connection(self):
        client = self.logged_in()
        connection = http.client.HTTPSConnection(self.ADDRESS, 443, context=client.context, timeout=5)
        try:
            headers = {"sessionKey": client.key, "dataType": "api"}
            connection.request("GET", "/api/show/system", headers=headers)
            response = connection.getresponse()
            self.assertIsNone(response.getheader("Content-Length"))
            self.assertIsNone(response.getheader("Transfer-Encoding"))
            self.assertEqual(response.getheader("Connection"), "close")
            self.assertEqual(Document(response.read()).value("product-id"), "HVX-D4")
        finally:
            connection.close()


class ScaledCloseTest(SimulatorCase):
    ADDRESS = "127.0.90.14"
    SCENARIO = {"base": DEFAULT, "answers": {"transfer": "close"}}
    EXTRA = ("--time-scale", "0.05")

    def test_connection_ends_soon_after_the_answer(self):
        client = self.logged_in()
        request = (f"GET /api/show/system HTTP/1.1\r\nHost: {self.ADDRESS}\r\nsessionKey: {client.key}\r\n"
                   "dataType: api\r\n\r\n")
        with socket.create_connection((self.ADDRESS, 443), timeout=5) as raw:
            with client.context.wrap_socket(raw) as tls:
                tls.sendall(request.encode())
                received = b""
                while True:
                    data = tls.recv(65536)
                    if not data:  # the array's close_notify
                        break
                    received += data
                self.assertIn(b"</RESPONSE>", received)
                # the array waits for the client's close_notify a scaled second at most, then closes
                with socket.socket(fileno=os.dup(tls.fileno())) as tcp:
                    tcp.settimeout(5)
                    started = time.monotonic()
                    self.assertEqual(tcp.recv(1), b"")
                    self.assertLess(time.monotonic() - started, 0.5)


class AnswerFormTest(SimulatorCase):
    """Forms a client has to read: nested objects, status objects before the end, error statuses with a
    body, answers paced by a fault."""

    ADDRESS = "127.0.90.13"
    SCENARIO = {
        "base": DEFAULT,
        "https": {"error_status": 401},
        "answers": {"status": "sections"},
        "faults": {"show advanced-settings": {"fault": "paced", "pieces": 4, "pause_ms": 150}},
        "configuration": [
            "system-information",
            {"basetype": "controllers", "name": "controller-a", "properties": {
                "controller-id": "A",
                "network-parameters": {"basetype": "network-parameters", "name": "mgmt-port-a",
                                       "properties": {"ip-address": "127.0.30.51"}},
                "status": "Operational",
            }},
            "drives",
        ],
    }

    def test_nested_object_at_the_place_of_its_key(self):
        root = ElementTree.fromstring(self.logged_in().command("show configuration"))
        controller = [obj for obj in root.findall("OBJECT") if obj.get("name") == "controller-a"][0]
        self.assertEqual([(child.tag, child.get("name")) for child in controller],
                         [("PROPERTY", "controller-id"), ("OBJECT", "mgmt-port-a"), ("PROPERTY", "status")])
        nested = controller.find("OBJECT")
        self.assertEqual(nested.get("basetype"), "network-parameters")
        self.assertEqual(nested.find("PROPERTY").text, "127.0.30.51")
        oids = [obj.get("oid") for obj in root.iter("OBJECT")]
        self.assertEqual(len(oids), len(set(oids)))

    def test_status_closes_each_section(self):
        root = ElementTree.fromstring(self.logged_in().command("show configuration"))
        names = [obj.get("name") for obj in root.findall("OBJECT")]
        self.assertEqual(names,
                         ["system-information", "status", "controller-a", "status"] + ["drive"] * 6 + ["status"])
        self.assertEqual(Document(self.logged_in().command("show system")).names(),
                         ["system-information", "status"])

    def test_failed_answers_carry_the_error_status_and_their_body(self):
        client = Client(self.ADDRESS)
        status, body = client.get("/api/login/" + hashlib.md5(b"manage_wrong").hexdigest())
        self.assertEqual((status, Document(body).return_code), (401, 2))
        status, body = client.get("/api/login/" + hashlib.md5(b"manage_!manage").hexdigest())
        self.assertEqual((status, Document(body).return_code), (200, 1))
        key = Document(body).value("response")
        headers = {"sessionKey": key, "dataType": "api"}
        status, body = client.get("/api/show/disks/9.9", headers)
        self.assertEqual((status, Document(body).return_code), (401, -3))
        self.assertEqual(client.get("/api/show/disks/1.1", headers)[0], 200)

    def test_paced_fault_spreads_the_answer(self):
        client = self.logged_in()
        started = time.monotonic()
        document = Document(client.command("show advanced-settings"))
        self.assertGreaterEqual(time.monotonic() - started, 0.45)
        self.assertEqual(document.value("smart"), "Enabled")


class RawBytesTest(SimulatorCase):
    """Values that are not UTF-8, and an answer cut at every byte of a part of it."""

    ADDRESS = "127.0.90.15"
    SCENARIO = {
        "base": DEFAULT,
        "faults": {"show system": {"fault": "paced", "within": "caf\udcc3\udca9 \udce9", "pause_ms": 1}},
        "system": {"system-location": "caf\udcc3\udca9 \udce9"},
    }

    def test_lone_surrogates_are_raw_bytes(self):
        body = self.logged_in().command("show system")
        self.assertIn(b">caf\xc3\xa9 \xe9</PROPERTY>", body)

    def test_split_within_cuts_every_byte_of_the_part(self):
        self.assertEqual(split_within(b"<a>x\xe9z</a>", b"x\xe9z"), [b"<a>", b"x", b"\xe9", b"z", b"</a>"])
        self.assertEqual(split_within(b"abc", b"q"), [b"abc"])
        self.assertEqual(split_within(b"abc", b"abc"), [b"a", b"b", b"c"])


class TrailerTest(SimulatorCase):
    """Bytes written behind every API answer's document."""

    ADDRESS = "127.0.90.17"
    SCENARIO = {"base": DEFAULT, "answers": {"trailer": "\udcc3"}}

    def test_trailer_follows_the_document(self):
        digest = hashlib.md5(b"manage_!manage").hexdigest()
        _, body = Client(self.ADDRESS).get(f"/api/login/{digest}")
        self.assertTrue(body.endswith(b"</RESPONSE>\n\xc3"), body[-40:])


class OlderArrayTest(SimulatorCase):
    ADDRESS = "127.0.90.5"
    SCENARIO = OLDER

    def test_only_tls_1_0(self):
        with self.assertRaises(ssl.SSLError):
            Client(self.ADDRESS).get("/api/login/")
        client = Client(self.ADDRESS, client_context(tls_1_0=True))
        with socket.create_connection((self.ADDRESS, 443), timeout=5) as raw:
            with client.context.wrap_socket(raw) as tls:
                self.assertEqual(tls.version(), "TLSv1")
        self.assertEqual(client.login_hashed("manage", "!manage").return_code, 1)
        self.assertEqual(client.login_basic("manage", "!manage").return_code, 2)  # hashed form only
        document = Document(client.command("show configuration"))
        self.assertIn("virtual-disk", document.names())
        self.assertNotIn("disk-group", document.names())
        self.assertEqual(document.value("product-id"), "HVX-C1")
        self.assertEqual(document.value("sc-fw", "controller-b-versions"), "XJ100R012")
        self.assertIsNone(document.value("bundle-version"))
        self.assertEqual(Document(client.command("show vdisks")).names(), ["virtual-disk", "status"])
        self.assertEqual(Document(client.command("show disk-groups")).return_code, -1)
        self.assertEqual(Document(client.command("whoami")).return_code, -1)
        protocols = Document(client.command("show protocols"))
        self.assertIsNone(protocols.value("sftp"))
        self.assertEqual(Document(client.command("set protocols sftp enabled")).return_code, -2)
        users = Document(client.command("show users manage"))
        self.assertEqual(users.value("access-level"), "Manage")
        self.assertIsNone(users.value("roles"))

    def test_line_ends_and_attribute_order(self):
        client = Client(self.ADDRESS, client_context(tls_1_0=True))
        client.login_hashed("manage", "!manage")
        body = client.command("show system")
        self.assertIn(b"\r\n<OBJECT", body)
        self.assertRegex(body, rb'<PROPERTY type="string" name="system-name">')


class PiecesTest(SimulatorCase):
    ADDRESS = "127.0.90.6"
    SCENARIO = {"base": DEFAULT, "answers": {"transfer": "chunked", "pieces": 4, "pause_ms": 60}}

    def test_answer_arrives_in_pieces(self):
        client = self.logged_in()
        request = (f"GET /api/show/system HTTP/1.1\r\nHost: {self.ADDRESS}\r\nsessionKey: {client.key}\r\n"
                   "dataType: api\r\nConnection: close\r\n\r\n")
        reads = []
        with socket.create_connection((self.ADDRESS, 443), timeout=5) as raw:
            with client.context.wrap_socket(raw) as tls:
                tls.sendall(request.encode())
                while True:
                    data = tls.recv(65536)
                    if not data:
                        break
                    reads.append(data)
                    if data.endswith(b"0\r\n\r\n"):
                        break
        self.assertGreaterEqual(len(reads), 4)
        response = b"".join(reads)
        self.assertIn(b"Transfer-Encoding: chunked", response)
        # the whole chunked body decodes to one document
        _, _, chunked = response.partition(b"\r\n\r\n")
        body = b""
        while chunked:
            size_line, _, chunked = chunked.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            body, chunked = body + chunked[:size], chunked[size + 2:]
        self.assertEqual(Document(body).return_code, 0)


IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251


class TelnetClient:
    """Connects to port 23 and reads what the array prints, the way the plug-in's client does."""

    def __init__(self, address):
        self.socket = socket.create_connection((address, 23), timeout=5)
        # the options the plug-in's TELNET client announces on connecting
        self.socket.sendall(bytes([IAC, WILL, 37, IAC, DO, 3, IAC, WILL, 34, IAC, DO, 5]))

    def read_until(self, marker, seconds=5.0):
        received = b""
        deadline = time.monotonic() + seconds
        while marker not in received:
            self.socket.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.socket.recv(4096)
            except socket.timeout:
                break
            if not data:
                break
            received += data
        return received

    def read_pieces(self, marker):
        pieces = []
        while not pieces or marker not in b"".join(pieces):
            data = self.socket.recv(1 << 20)
            if not data:
                break
            pieces.append(data)
        return pieces

    def login(self, user, password):
        greeting = self.read_until(b"Login: ")
        self.socket.sendall(user.encode() + b"\r\n")
        self.read_until(b"Password: ")
        self.socket.sendall(password.encode() + b"\r\n")
        return greeting

    def command(self, line):
        self.socket.sendall(line.encode() + b"\r\n")
        return self.read_until(b"# ")

    def login_for_api(self, user="manage", password="!manage"):
        """Logs in and turns the answers into the API's XML documents."""
        self.login(user, password)
        self.read_until(b"# ")
        self.command("set cli-parameters api pager disabled")

    def close(self):
        self.socket.close()


class TelnetTest(SimulatorCase):
    ADDRESS = "127.0.90.11"
    SCENARIO = {
        "base": DEFAULT,
        "telnet": {"listen": True},
        "answers": {"line_end": "cr", "pieces": 4, "pause_ms": 30},
        "faults": {
            "show protocols": 1,
            "show advanced-settings": "close",
            "show disk-groups": {"fault": "close", "after": "<OBJECT"},
        },
    }

    def setUp(self):
        self.client = TelnetClient(self.ADDRESS)

    def tearDown(self):
        self.client.close()

    def logged_in(self):
        self.client.login("manage", "!manage")
        banner = self.client.read_until(b"# ")
        self.assertIn(b"NK Tessaline HVX", banner)
        return banner

    def test_negotiation_prompts_and_banner(self):
        expected = [bytes([IAC, DONT, 37]), bytes([IAC, DONT, 34]), bytes([IAC, WONT, 5])]
        greeting = self.client.read_until(b"Login: ")
        # the array answers the options while it waits for the log-in line
        while greeting.count(bytes([IAC])) < 5:
            greeting += self.client.read_until(bytes([IAC]))
        offered = bytes([IAC, WILL, 1, IAC, WILL, 3])
        self.assertTrue(greeting.startswith(offered))
        answers = greeting[len(offered):].replace(b"Login: ", b"")
        # refuse authentication and line mode, no status; the SGA request was agreed, so no answer
        self.assertEqual(sorted(answers[i:i + 3] for i in range(0, len(answers), 3)), sorted(expected))
        self.client.socket.sendall(b"manage\r\n")
        self.assertIn(b"Password: ", self.client.read_until(b"Password: "))
        self.client.socket.sendall(b"!manage\r\n")
        banner = self.client.read_until(b"# ")
        self.assertIn(b"\rNK Tessaline HVX Storage Management\r", banner)
        self.assertIn("System Location: Lab 2 \u2013 Rack 4".encode(), banner)
        self.assertNotIn(b"ogin", banner)
        self.assertNotIn(b"assword", banner)

    def test_console_then_api_mode(self):
        self.logged_in()
        console = self.client.command("show system")
        self.assertIn(b"product-id: HVX-D4\r", console)
        self.assertNotIn(b"<?xml", console)
        self.client.command("set cli-parameters api pager disabled")
        answer = self.client.command("show users manage")
        start = answer.index(b"<?xml")
        end = answer.index(b"</RESPONSE>") + len(b"</RESPONSE>")
        document = Document(answer[start:end])
        self.assertEqual(document.value("roles"), "manage,monitor")
        self.assertEqual(document.return_code, 0)
        self.assertEqual(Document(self._xml(self.client.command("show protocols"))).return_code, 1)

    def _xml(self, text):
        return text[text.index(b"<?xml"):text.index(b"</RESPONSE>") + len(b"</RESPONSE>")]

    def test_answer_pieces_end_at_line_ends(self):
        self.logged_in()
        self.client.command("set cli-parameters api")
        self.client.socket.sendall(b"show configuration\r\n")
        pieces = self.client.read_pieces(b"# ")
        self.assertGreaterEqual(len(pieces), 2)  # pieces read late may arrive together
        for piece in pieces[:-1]:
            self.assertTrue(piece.endswith(b"\r"), piece[-20:])
        self.assertTrue(b"".join(pieces).startswith(b"<?xml"))

    def test_wrong_password_closes(self):
        self.client.login("manage", "wrong")
        self.assertTrue(self.client.read_until(b"<never>").endswith(b"Login incorrect\r"))

    def test_directory_users_have_no_terminal_login(self):
        self.client.login("alice@corp.example", "Alice#1")
        self.assertIn(b"Login incorrect", self.client.read_until(b"<never>"))

    def test_logout_option_and_close_fault(self):
        self.logged_in()
        self.client.socket.sendall(bytes([IAC, DO, 18]))
        self.assertEqual(self.client.read_until(b"<never>"), bytes([IAC, WILL, 18]))
        other = TelnetClient(self.ADDRESS)
        try:
            other.login("manage", "!manage")
            other.read_until(b"# ")
            other.socket.sendall(b"show advanced-settings\r\n")
            self.assertEqual(other.read_until(b"<never>"), b"")
        finally:
            other.close()

    def test_close_after_part_of_the_answer(self):
        self.logged_in()
        self.client.command("set cli-parameters api pager disabled")
        self.client.socket.sendall(b"show disk-groups\r\n")
        received = self.client.read_until(b"<never>")
        self.assertIn(b"<?xml", received)
        self.assertTrue(received.endswith(b"<OBJECT"))

    def test_request_log(self):
        self.logged_in()
        self.client.command("show disks 1.5")
        lines = self.sim.log_lines()
        self.assertIn(["telnet", "LOGIN", "manage"], lines)
        self.assertIn(["telnet", "COMMAND", "show disks 1.5"], lines)
        self.assertFalse(any("!manage" in field for line in lines for field in line))


class TelnetRawBytesTest(SimulatorCase):
    """A data byte 255 of an answer goes out doubled over TELNET, as IAC IAC."""

    ADDRESS = "127.0.90.18"
    SCENARIO = {"base": DEFAULT, "telnet": {"listen": True}, "system": {"product-id": "ab\udcffcd"}}

    def test_byte_255_is_doubled(self):
        client = TelnetClient(self.ADDRESS)
        try:
            client.login_for_api()
            answer = client.command("show system")
        finally:
            client.close()
        self.assertIn(b">ab\xff\xffcd</PROPERTY>", answer)
        https = Client(self.ADDRESS)
        https.login_hashed("manage", "!manage")
        self.assertIn(b">ab\xffcd</PROPERTY>", https.command("show system"))


class TelnetNoiseTest(SimulatorCase):
    ADDRESS = "127.0.90.60"
    SCENARIO = {
        "base": DEFAULT,
        "telnet": {
            "listen": True,
            "noise": ["ga", "nop", "escaped-iac", "options-after-text", "subnegotiation", "garbage"],
            "silent": ["show disks"],
            "chunk": 5,
            "chunk_pause_ms": 0.1,
        },
    }

    def setUp(self):
        self.client = TelnetClient(self.ADDRESS)

    def tearDown(self):
        self.client.close()

    def test_subnegotiations_and_options_behind_the_prompt(self):
        prompt = b"Login: " + bytes([IAC, 249, IAC, DO, 24, IAC, WILL, 5])
        authentication = bytes([IAC, DO, 37, IAC, 250, 37, 1, 0, 0, IAC, 240])
        greeting = self.client.read_until(authentication)
        if prompt not in greeting:
            greeting += self.client.read_until(prompt)
        # terminal type asked on connecting, authentication agreed with the NULL method offered,
        # go-ahead and two option requests in the prompt's write
        self.assertIn(bytes([IAC, DO, 24]), greeting[:greeting.index(b"Login: ")])
        self.assertIn(authentication, greeting)
        self.assertIn(prompt, greeting)
        self.client.socket.sendall(bytes([IAC, WILL, 24]))
        self.assertIn(bytes([IAC, 250, 24, 1, IAC, 240]), self.client.read_until(bytes([IAC, 240])))
        self.client.socket.sendall(bytes([IAC, 250, 24, 0]) + b"UNKNOWN" + bytes([IAC, 240]))
        self.client.socket.sendall(bytes([IAC, 250, 37, 0, 0, 0, IAC, 240]))
        self.client.socket.sendall(b"manage\r\n")
        self.client.read_until(b"Password: ")
        lines = self.sim.log_lines()
        self.assertIn(["telnet", "TERMINAL-TYPE", "UNKNOWN"], lines)
        self.assertIn(["telnet", "AUTHENTICATION", "0 0"], lines)

    def test_banner_with_commands_and_garbage_between_answers(self):
        self.client.login("manage", "!manage")
        banner = self.client.read_until(b"# " + bytes([IAC, 249]))
        self.assertIn(bytes([IAC, 241]), banner)
        self.assertIn(b"Code page marker: " + bytes([IAC, IAC]) + b" (one byte 255)", banner)
        self.client.socket.sendall(b"set cli-parameters api pager disabled\r\n")
        answer = self.client.read_until(b"# " + bytes([IAC, 249]))
        self.assertIn(b"</RESPONSE>", answer)
        self.assertIn(b"HVX Storag" + bytes([IAC, 241]) + b"e notice: Login audit done;", answer)
        self.assertLess(answer.index(b"</RESPONSE>"), answer.index(b"HVX Storag"))

    def test_silent_command_gets_nothing(self):
        self.client.login("manage", "!manage")
        self.client.read_until(b"# " + bytes([IAC, 249]))
        self.client.socket.sendall(b"show disks 1.1\r\n")
        self.assertEqual(self.client.read_until(b"<never>", seconds=0.5), b"")


class TelnetPromptBehindAnswerTest(SimulatorCase):
    ADDRESS = "127.0.90.62"
    SCENARIO = {"base": DEFAULT, "telnet": {"listen": True, "noise": ["prompt-behind-answer"]}}

    def test_prompt_on_the_closing_line(self):
        client = TelnetClient(self.ADDRESS)
        try:
            client.login("manage", "!manage")
            client.read_until(b"# ")
            self.assertIn(b"product-id: HVX-D4\n", client.command("show system"))  # console text keeps its ends
            client.command("set cli-parameters api pager disabled")
            self.assertTrue(client.command("show system").endswith(b"</RESPONSE># "))
        finally:
            client.close()


class TelnetConnectFaultTest(SimulatorCase):
    ADDRESS = "127.0.90.61"
    SCENARIO = {"base": DEFAULT, "telnet": {"listen": True}, "faults": {"connect": {"fault": "hang", "times": 1}}}

    def test_first_connection_hears_nothing(self):
        first = TelnetClient(self.ADDRESS)
        try:
            self.assertEqual(first.read_until(b"<never>", seconds=0.5), b"")
        finally:
            first.close()
        second = TelnetClient(self.ADDRESS)
        try:
            self.assertIn(b"Login: ", second.read_until(b"Login: "))
        finally:
            second.close()


def read_endless(case, client, path, headers=None):
    """The response to a request whose answer never ends, and its body as received until the array has been
    silent for a second."""
    connection = http.client.HTTPSConnection(case.ADDRESS, 443, context=client.context, timeout=1.0)
    received = b""
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        with case.assertRaises((TimeoutError, socket.timeout)):
            while True:
                data = response.read1(65536)
                if not data:
                    case.fail("the answer ended")
                received += data
    finally:
        connection.close()
    return response, received


class EndlessAnswerTest(SimulatorCase):
    """An answer that never ends: the document opened, then one property line again and again, over both
    transports; with a byte count, the lines stop there and the document stays open."""

    ADDRESS = "127.0.90.30"
    LIMIT = 300000
    SCENARIO = {
        "base": DEFAULT,
        "telnet": {"listen": True},
        "faults": {
            "show configuration": {"fault": "endless", "bytes": LIMIT},
            "show system": "endless",
        },
    }

    def _check_stream(self, received, head_end):
        head, lines = received[:head_end], received[head_end:]
        self.assertIn(b"<RESPONSE", head)
        self.assertNotIn(b"</RESPONSE>", received)
        line = lines[:lines.index(b"\n") + 1]
        self.assertIn(b"<PROPERTY", line)
        return line, lines

    def test_https_lines_stop_after_the_byte_count_and_the_document_stays_open(self):
        client = self.logged_in()
        response, received = read_endless(self, client, "/api/show/configuration",
                                          {"sessionKey": client.key, "dataType": "api"})
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        head_end = received.index(b"<PROPERTY")
        head_end = received.rindex(b"\n", 0, head_end) + 1
        line, lines = self._check_stream(received, head_end)
        self.assertEqual(len(lines), self.LIMIT)
        self.assertEqual(lines, (line * (self.LIMIT // len(line) + 1))[:self.LIMIT])

    def test_telnet_lines_go_on_while_the_client_reads(self):
        client = TelnetClient(self.ADDRESS)
        try:
            client.login_for_api()
            client.socket.sendall(b"show system\r\n")
            received = b""
            while len(received) < 4 * 1024 * 1024:
                data = client.socket.recv(1 << 20)
                self.assertTrue(data, "the answer ended")
                received += data
        finally:
            client.close()
        start = received.index(b"<?xml")
        head_end = received.rindex(b"\n", 0, received.index(b"<PROPERTY")) + 1
        line, lines = self._check_stream(received[start:], head_end - start)
        self.assertIn(b"system-information", received[start:head_end])
        whole = len(lines) // len(line) * len(line)
        self.assertEqual(lines[:whole], line * (whole // len(line)))


def read_for(connection_socket, seconds=1.0):
    """What the peer sends until it has been silent for the given time."""
    connection_socket.settimeout(seconds)
    received = b""
    while True:
        try:
            data = connection_socket.recv(1 << 16)
        except (TimeoutError, socket.timeout):
            return received
        if not data:
            return received
        received += data


class EndlessTextTest(SimulatorCase):
    """An endless answer of a given text: the whole document but its closing tag, then the text again and
    again; and a reply whose header lines never end."""

    ADDRESS = "127.0.90.31"
    SCENARIO = {
        "base": DEFAULT,
        "telnet": {"listen": True},
        "faults": {
            "show system": {"fault": "endless", "line": "y", "bytes": 5000},
            "show configuration": {"fault": "endless-headers", "bytes": 6600},
        },
    }

    def test_header_lines_never_end(self):
        client = self.logged_in()
        raw = client.context.wrap_socket(socket.create_connection((self.ADDRESS, 443), timeout=5))
        try:
            raw.sendall(b"GET /api/show/configuration HTTP/1.1\r\nHost: x\r\nsessionKey: " + client.key.encode()
                        + b"\r\ndataType: api\r\n\r\n")
            received = read_for(raw)
        finally:
            raw.close()
        status = b"HTTP/1.1 200 OK\r\n"
        self.assertTrue(received.startswith(status), received[:100])
        self.assertEqual(received[len(status):], b"X-Fill: 0\r\n" * 600)

    def test_telnet_text_follows_the_document_without_its_closing_tag(self):
        client = TelnetClient(self.ADDRESS)
        try:
            client.login_for_api()
            client.socket.sendall(b"show system\r\n")
            received = read_for(client.socket)
        finally:
            client.close()
        start = received.index(b"<?xml")
        self.assertTrue(received.endswith(b"</OBJECT>\n" + b"y" * 5000), received[-100:])
        self.assertIn(b"system-information", received[start:])
        self.assertNotIn(b"</RESPONSE>", received[start:])


class EndlessLogInTest(SimulatorCase):
    ADDRESS = "127.0.90.32"
    SCENARIO = {"base": DEFAULT, "faults": {"login": {"fault": "endless", "line": "x\n", "bytes": 4000}}}

    def test_log_in_answer_holds_the_session_key_and_return_code_before_the_lines(self):
        digest = hashlib.md5(b"manage_!manage").hexdigest()
        _, received = read_endless(self, Client(self.ADDRESS), f"/api/login/{digest}")
        head, lines = received[:-4000], received[-4000:]
        self.assertEqual(lines, b"x\n" * 2000)
        self.assertIn(b'name="response"', head)
        self.assertIn(b'name="return-code" type="uint32">1</PROPERTY>', head)
        self.assertTrue(head.rstrip().endswith(b"</OBJECT>"), head[-200:])
        self.assertNotIn(b"</RESPONSE>", received)


class RefusedTest(unittest.TestCase):
    def test_nothing_listens(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "refuse.json")
            with open(path, "w", encoding="utf-8") as handle:
                json.dump({"base": DEFAULT, "https": {"listen": False}}, handle)
            sim = Simulator("127.0.90.7", path, folder)
            try:
                self.assertTrue(sim.ready)
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.90.7", 443), timeout=5).close()
            finally:
                sim.stop()


class LifecycleTest(unittest.TestCase):
    def run_simulator(self, *arguments):
        return subprocess.run([PYTHON, SIMULATOR, *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=20)

    def test_refuses_addresses_outside_loopback(self):
        # Refused while the arguments are read, before any socket is made: nothing listens on or dials them.
        outside = "is not a loopback address (127.0.0.0/8); refusing to listen on it"
        cases = {
            "0.0.0.0": f"0.0.0.0 {outside}",
            "10.1.2.3": f"10.1.2.3 {outside}",
            "192.168.0.1": f"192.168.0.1 {outside}",
            "localhost": "'localhost' is not an IPv4 address",
            "::1": "'::1' is not an IPv4 address",
        }
        for address, refusal in cases.items():
            for arguments in (["--address", address], ["--address", "127.0.90.9", "--also-address", address]):
                with self.subTest(arguments=arguments):
                    result = self.run_simulator(*arguments, "--scenario", DEFAULT)
                    self.assertEqual(result.returncode, 2)
                    self.assertNotIn(b"READY", result.stdout)
                    self.assertIn(refusal.encode(), result.stderr)

    def test_bad_scenarios(self):
        cases = {
            "unknown key": {"usres": {}},
            "bad fault": {"faults": {"show system": "explode"}},
            "negative byte count": {"faults": {"show system": {"fault": "endless", "bytes": -1}}},
            "negative accept delay": {"file_transfer": {"accept_ms": -1}},
            "bad group": {"ldap": {"users": {"x": {"password": "y", "group": "none"}}}},
            "bad section": {"configuration": ["controller-c"]},
        }
        with tempfile.TemporaryDirectory() as folder:
            for label, scenario in cases.items():
                with self.subTest(label):
                    path = os.path.join(folder, "bad.json")
                    with open(path, "w", encoding="utf-8") as handle:
                        json.dump(scenario, handle)
                    result = self.run_simulator("--address", "127.0.90.8", "--scenario", path)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(b"array-sim: ", result.stderr)
            with open(os.path.join(folder, "broken.json"), "w", encoding="utf-8") as handle:
                handle.write("{\n  \"users\": \n")
            broken = os.path.join(folder, "broken.json")
            result = self.run_simulator("--address", "127.0.90.8", "--scenario", broken)
            self.assertIn(b"line 3", result.stderr)

    def test_stops_when_stdin_closes_and_on_signal(self):
        with tempfile.TemporaryDirectory() as folder:
            for how in ("stdin", "sigterm", "sigint"):
                with self.subTest(how):
                    sim = Simulator("127.0.90.9", DEFAULT, folder)
                    self.assertTrue(sim.ready)
                    if how == "stdin":
                        sim.process.stdin.close()
                    else:
                        sim.process.send_signal(signal.SIGTERM if how == "sigterm" else signal.SIGINT)
                    self.assertEqual(sim.process.wait(10), 0)
                    sim.stop()
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection(("127.0.90.9", 443), timeout=5).close()

    def test_stops_when_its_parent_ends_with_stdin_on_devnull(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "sim.out")
            # the shell starts the array with stdin on /dev/null, waits for READY and ends
            script = ('"$0" "$1" --address 127.0.90.20 --scenario "$2" <"/dev/null" >"$3" 2>&1 & '
                      'echo $!; i=0; while ! grep -q READY "$3" && [ $i -lt 200 ]; do sleep 0.1; '
                      'i=$((i+1)); done')
            shell = subprocess.run(["/bin/sh", "-c", script, PYTHON, SIMULATOR, DEFAULT, out],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            pid = int(shell.stdout.split()[0])
            try:
                with open(out, "rb") as handle:
                    self.assertIn(b"READY", handle.read())
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}") and \
                        not open(f"/proc/{pid}/stat").read().split(") ")[-1].startswith("Z"):
                    time.sleep(0.1)
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.90.20", 443), timeout=5).close()
            finally:
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as handle:
                        if b"array_sim.py" in handle.read():
                            os.kill(pid, signal.SIGKILL)
                except (FileNotFoundError, ProcessLookupError):
                    pass

    def test_busy_address(self):
        with tempfile.TemporaryDirectory() as folder:
            first = Simulator("127.0.90.10", DEFAULT, folder)
            try:
                self.assertTrue(first.ready)
                result = self.run_simulator("--address", "127.0.90.10", "--scenario", DEFAULT)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"cannot listen on 127.0.90.10", result.stderr)
            finally:
                first.stop()


class ScenarioFileTest(unittest.TestCase):
    def test_base_merge_and_removal(self):
        older = Scenario.load(OLDER)
        self.assertEqual(older.listings, ("vdisks",))
        self.assertNotIn("sftp", older.protocols)
        self.assertEqual(older.protocols["ftp"], "Disabled")
        self.assertEqual(list(older.protocols)[:2], ["wbi-http", "wbi-https"])  # the base's order stays
        self.assertEqual(older.ldap_parameters["ldap-protocol"], "Disabled")
        self.assertEqual(older.users["manage"].password, "!manage")
        self.assertNotIn("roles", older.users["manage"].properties)
        self.assertEqual(older.https.tls, "1.0")

    def test_array_without_sftp(self):
        scenario = Scenario.load(os.path.join(HERE, "scenarios", "no-sftp.json"))
        self.assertNotIn("sftp", scenario.protocols)
        self.assertNotIn("sftp-port", scenario.protocols)
        self.assertEqual(scenario.protocols["ftp"], "Enabled")
        # A generation the flash gates take (HVX-C and HVX-E arrays are refused).
        self.assertFalse(scenario.system["product-id"].startswith(("HVX-C", "HVX-E")))
        self.assertEqual(scenario.file_transfer.ftp_reply, "outcome")

    def test_plain_ftp_settings(self):
        for key, good, bad in (("ftp_reply", "retry-later", "later"), ("ftp_data", "refused", "closed")):
            with self.subTest(key):
                settings = Scenario.from_dict({"file_transfer": {key: good}}).file_transfer
                self.assertEqual(getattr(settings, key), good)
                with self.assertRaises(ScenarioError):
                    Scenario.from_dict({"file_transfer": {key: bad}})

    def test_base_cycle(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, other in (("a.json", "b.json"), ("b.json", "a.json")):
                with open(os.path.join(folder, name), "w", encoding="utf-8") as handle:
                    json.dump({"base": other}, handle)
            with self.assertRaises(ScenarioError):
                Scenario.load(os.path.join(folder, "a.json"))


if __name__ == "__main__":
    unittest.main()
