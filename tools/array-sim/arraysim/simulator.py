"""One simulated array: its state and the servers that expose it on one loopback address."""

import ipaddress
import shutil
import tempfile
import threading

from .certificate import make_certificate
from .commands import CommandLine
from .https_server import HttpsServer, make_tls_context
from .logins import Logins
from .request_log import RequestLog
from .scenario import ArrayState
from .telnet_server import TelnetServer


def check_loopback(address):
    """The address when it is an IPv4 loopback address; ValueError otherwise."""
    try:
        parsed = ipaddress.IPv4Address(address)
    except ipaddress.AddressValueError as error:
        raise ValueError(f"'{address}' is not an IPv4 address") from error
    if not parsed.is_loopback:
        raise ValueError(f"{address} is not a loopback address (127.0.0.0/8); refusing to listen on it")
    return str(parsed)


class ArraySimulator:
    """Holds everything the servers share; start() listens, stop() ends every server."""

    def __init__(self, address, scenario, https_port=443, telnet_port=23, time_scale=1.0, log_path=None):
        self.address = check_loopback(address)
        self.scenario = scenario
        self.time_scale = time_scale
        self.state = ArrayState(scenario)
        self.logins = Logins(scenario)
        self.command_line = CommandLine(self.state)
        self.request_log = RequestLog(log_path)
        self.stopping = threading.Event()
        self._https_port = https_port
        self._telnet_port = telnet_port
        self._servers = []
        self._folder = None

    def start(self):
        try:
            if self.scenario.https.listen:
                self._folder = tempfile.mkdtemp(prefix="array-sim-")
                settings = self.scenario.https
                cert, key = make_certificate(self._folder, self.address, settings.key_bits,
                                             settings.hash_name)
                self._start(HttpsServer(self, self._https_port, make_tls_context(settings, cert, key)))
            if self.scenario.telnet.listen:
                self._start(TelnetServer(self, self._telnet_port))
        except BaseException:
            self.stop()
            raise

    def _start(self, server):
        server.start()
        self._servers.append(server)

    def stop(self):
        self.stopping.set()
        for server in reversed(self._servers):
            server.stop()
        self._servers.clear()
        self.request_log.close()
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None
