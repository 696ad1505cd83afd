"""One simulated array: its state and the servers that expose it on one loopback address."""

import ipaddress
import logging
import os
import shutil
import sys
import tempfile
import threading

from .certificate import make_certificate
from .codeload import CodeLoadEngine
from .commands import CommandLine
from .events import ArrayEvents
from .final_state import write_final_state
from .https_server import HttpsServer, make_tls_context
from .logins import Logins
from .request_log import RequestLog
from .scenario import ArrayState
from .telnet_server import TelnetServer

# the file servers are loaded when first needed: the HTTPS-only tests do without paramiko's start-up
_FILE_SERVERS = ("sftp", "ftp")


# the FTP library logs every session at INFO to stderr unless a handler of its own is set
_ftp_log = logging.getLogger("pyftpdlib")
_ftp_log.setLevel(logging.WARNING)
_ftp_log.addHandler(logging.StreamHandler(sys.stderr))
logging.getLogger("paramiko").setLevel(logging.CRITICAL)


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

    def __init__(self, address, scenario, https_port=443, telnet_port=23, time_scale=1.0, log_path=None,
                 sftp_port=None, ftp_port=21, also_addresses=()):
        self.address = check_loopback(address)
        # one array answering on several addresses (one per controller): the same state behind each, and a
        # session table per address (a key opened on one controller is unknown to the other)
        self.also_addresses = [check_loopback(extra) for extra in also_addresses]
        self.scenario = scenario
        self.time_scale = time_scale
        self.state = ArrayState(scenario)
        self.logins = Logins(scenario)
        self.command_line = CommandLine(self.state)
        self.request_log = RequestLog(log_path)
        self.stopping = threading.Event()
        self.events = ArrayEvents(scenario.events, scenario.drive_outcomes, self.state, time_scale, self.stopping,
                                  scenario.file_transfer, self.logins)
        # written at stop when set: the array's firmware revisions, disk-groups and protocols
        self.final_state_path = None
        self._https_port = https_port
        self._telnet_port = telnet_port
        self._servers = []
        self._folder = None
        self._sftp_port = sftp_port
        self._ftp_port = ftp_port
        self._file_servers = {}
        self._file_lock = threading.Lock()
        self._host_key = None
        self.codeload = None

    def start(self):
        try:
            if self.scenario.https.listen:
                self._folder = tempfile.mkdtemp(prefix="array-sim-")
                settings = self.scenario.https
                cert, key = make_certificate(self._folder, self.address, settings.key_bits,
                                             settings.hash_name)
                context = make_tls_context(settings, cert, key)
                for address in [self.address] + self.also_addresses:
                    self._start(HttpsServer(self, self._https_port, context, address))
            if self.scenario.telnet.listen:
                for address in [self.address] + self.also_addresses:
                    self._start(TelnetServer(self, self._telnet_port, address))
            self._folder = self._folder or tempfile.mkdtemp(prefix="array-sim-")
            codeload_folder = os.path.join(self._folder, "controller")
            os.makedirs(codeload_folder)
            self.codeload = CodeLoadEngine(self.state, self.scenario.codeload, codeload_folder, self.time_scale,
                                           self.request_log, self.stopping)
            self.codeload.events = self.events
            self.events.start()
            self._sync_file_servers(raise_errors=True)
            self.state.on_protocols_changed(self._sync_file_servers)
        except BaseException:
            self.stop()
            raise

    def _start(self, server):
        server.start()
        self._servers.append(server)

    def sftp_port(self):
        if self._sftp_port is not None:
            return self._sftp_port
        try:
            return int(self.state.protocols().get("sftp-port", "1022"))
        except ValueError:
            return 1022

    def _sync_file_servers(self, raise_errors=False):
        """Listens for SFTP and FTP exactly while the array's protocols enable them."""
        with self._file_lock:
            if self.stopping.is_set():
                return
            for name in _FILE_SERVERS:
                wanted = self.state.protocol_enabled(name)
                if name == "sftp" and self.scenario.file_transfer.sftp_closed:
                    wanted = False
                running = self._file_servers.get(name)
                if running is not None and not wanted:
                    running.stop()
                    del self._file_servers[name]
                elif running is None and wanted:
                    try:
                        server = self._make_file_server(name)
                        server.start()
                    except OSError as error:
                        if raise_errors:
                            raise
                        print(f"array-sim: cannot listen for {name}: {error}", file=sys.stderr, flush=True)
                        continue
                    self._file_servers[name] = server

    def _make_file_server(self, name):
        settings = self.scenario.file_transfer
        if name == "sftp":
            import paramiko
            from .sftp_server import SftpServer
            if self._host_key is None:
                self._host_key = paramiko.ECDSAKey.generate()
            return SftpServer(self.address, self.sftp_port(), self._host_key, self.codeload, self.logins, settings,
                              self.stopping)
        from .ftp_server import FtpServer
        return FtpServer(self.address, self._ftp_port, self.codeload, self.logins, settings)

    def stop(self):
        first = not self.stopping.is_set()
        self.stopping.set()
        if first and self.final_state_path:
            write_final_state(self.final_state_path, self)
        with self._file_lock:
            for server in self._file_servers.values():
                server.stop()
            self._file_servers.clear()
        for server in reversed(self._servers):
            server.stop()
        self._servers.clear()
        self.request_log.close()
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None
