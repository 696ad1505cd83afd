"""The array's FTP server (pyftpdlib) on port 21: writes to the code-load targets, reads of the progress
documents. Its replies are the library's own; the code-load replies of plain FTP belong in ArrayFtpHandler."""

import logging
import os
import socket
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

from .codeload import PROGRESS_NAMES, is_target


class _Authorizer(DummyAuthorizer):
    """The array's users: local users with FTP access and directory users whose group has it."""

    def __init__(self, logins, engine):
        super().__init__()
        self._logins = logins
        self._engine = engine

    def validate_authentication(self, username, password, handler):
        accepted = self._logins.file_transfer_user(username, password)
        self._engine.request_log.login("ftp", username, accepted)
        if not accepted:
            raise AuthenticationFailed("Authentication failed.")

    def get_home_dir(self, username):
        return self._engine.folder

    def has_user(self, username):
        return True

    def has_perm(self, username, perm, path=None):
        return True

    def get_perms(self, username):
        return "elrw"

    def get_msg_login(self, username):
        return "Login successful."

    def get_msg_quit(self, username):
        return "Goodbye."

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


class _DataChannel(DTPHandler):
    """Cuts an upload's data connection after the scenario's byte count."""

    def handle_read(self):
        handler = self.cmd_channel
        cut_after = -1
        if self.receive:
            cut_after = handler.engine.cut_after(handler.remote_name(self.file_obj.name), handler.settings)
        if cut_after >= 0:
            left = cut_after - self.tot_bytes_received
            if left <= 0:
                self.close()
                return
            try:
                chunk = self.recv(min(left, self.ac_in_buffer_size))
            except OSError:
                self.handle_error()
                return
            self.tot_bytes_received += len(chunk)
            if not chunk:
                self.transfer_finished = True
                return
            self.file_obj.write(chunk)
            return
        super().handle_read()

    # the library dispatches reads to this name directly
    handle_read_event = handle_read


# What the controller says when a plain-FTP upload's code load has ended, per file_transfer.ftp_reply.
_CODE_LOAD_REPLIES = {
    "complete": "226 Code load complete RETURN_CODE: {code}",
    "cpld-failed": "226 CPLD code load failed. Power-cycle the enclosure before the next update.",
    "restarting": "226 Firmware loaded. Restarting Management Controller...",
    "retry-later": "226 A code load is already running. Retry within the next 60 minutes to perform the update.",
}
_PASSIVE_LIBRARY = "227 Entering passive mode ("


class ArrayFtpHandler(FTPHandler):
    """One control connection. The engine, the request log and the settings are set per server.
    Over plain FTP the controller reports the code load in its replies: the reply to STOR is held until
    the load ends and then carries its outcome."""

    engine = None
    settings = None
    banner = "FTP server ready."
    # a refused log-in is answered at once (the library's default waits 3 s)
    auth_failed_timeout = 0
    permit_foreign_addresses = False
    _storing = False  # a STOR whose reply waits for the code load
    _load_end = None
    _load_poll = None
    _accept_later = None  # a STOR the controller has not answered yet

    def respond(self, resp, logfun=logging.debug):
        # The controller's own wording: "Entering Passive Mode" with nothing after the parenthesis, and 150
        # before every upload's data (never 125).
        if resp.startswith(_PASSIVE_LIBRARY):
            resp = "227 Entering Passive Mode (" + resp[len(_PASSIVE_LIBRARY):].rstrip(".")
        elif resp.startswith("125 "):
            resp = "150 " + resp[4:]
        elif resp.startswith("226 ") and self._storing:
            return  # the code load's reply takes its place
        super().respond(resp, logfun)

    def ftp_PASV(self, line):
        if self.settings.ftp_data != "refused":
            return super().ftp_PASV(line)
        # A port that was free a moment ago: the client's data connection is refused.
        local = self.socket.getsockname()[0]
        with socket.create_server((local, 0)) as probe:
            port = probe.getsockname()[1]
        fields = local.replace(".", ",")
        self.respond(f"227 Entering Passive Mode ({fields},{port // 256},{port % 256})")

    def ftp_STOR(self, file, mode="w"):
        name = self.remote_name(file)
        if not is_target(name):
            self.respond("553 Can't open that file: permission denied.")
            return
        if self.engine.write_refused(name):
            self.engine.request_log.upload("ftp", self.username, name, 0, "refused")
            self.respond("553 Can't open that file: permission denied.")
            return
        late = self.engine.accept_delay(self.settings)
        if late > 0:
            # the loop goes on serving the other sessions meanwhile
            self._accept_later = self.ioloop.call_later(late, self._store, file, mode, _errback=self.handle_error)
            return
        return self._store(file, mode)

    def _store(self, file, mode):
        self._accept_later = None
        accepted = super().ftp_STOR(file, mode)
        self._storing = accepted is not None and self.settings.ftp_reply != "at-once"
        if accepted is not None:
            self.engine.accepted()
        return accepted

    def ftp_RETR(self, file):
        name = self.remote_name(file)
        if name not in PROGRESS_NAMES:
            self.respond("550 No such file or directory.")
            return
        self.engine.request_log.download("ftp", self.username, name)
        return super().ftp_RETR(file)

    def ftp_DELE(self, path):
        self.respond("550 Permission denied.")

    def on_file_received(self, file):
        name = self.remote_name(file)
        if not self._storing:
            self.engine.received("ftp", self.username, name, file, True)
            return
        if self.settings.ftp_reply == "refused-550":
            self._storing = False
            size = os.path.getsize(file) if os.path.exists(file) else 0
            self.engine.request_log.upload("ftp", self.username, name, size, "refused")
            self.respond("550 Code Load Fail. The controller refused the firmware file.")
            return
        self.engine.received("ftp", self.username, name, file, True, on_end=self._code_load_ended)
        self._load_poll = self.ioloop.call_every(0.02, self._answer_code_load, _errback=self.handle_error)

    def on_incomplete_file_received(self, file):
        self.engine.received("ftp", self.username, self.remote_name(file), file, False)
        if self._storing:
            self._storing = False
            self.respond("426 Data connection cut; transfer aborted.")

    def _code_load_ended(self, succeeded, code, lines):
        # On the load's thread: only hands the outcome over; the control connection's own loop answers.
        self._load_end = (succeeded, code, list(lines))

    def _answer_code_load(self):
        if self._load_end is None:
            return
        succeeded, code, lines = self._load_end
        self._load_end = None
        self._load_poll.cancel()
        self._storing = False
        reply = self.settings.ftp_reply
        if reply == "outcome":
            last = "226 Code load completed successfully" if succeeded else f"226 Code Load Fail. RETURN_CODE: {code}"
        else:
            last = _CODE_LOAD_REPLIES[reply].format(code=code)
        text = ["226-Transfer complete."] + [" " + line for line in lines] + [last]
        self.push("\r\n".join(text) + "\r\n")

    def close(self):
        for call in (self._load_poll, self._accept_later):
            if call is not None and not call.cancelled:
                call.cancel()
        super().close()

    def remote_name(self, path):
        return self.fs.fs2ftp(path).lstrip("/")


class _SilentListener:
    """Accepts connections and never says anything."""

    def __init__(self, address, port):
        self._socket = socket.create_server((address, port), reuse_port=False)
        self._held = []
        self._thread = threading.Thread(target=self._accept, name="ftp-silent", daemon=True)

    def serve(self):
        self._thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            self._held.append(connection)

    def stop(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._socket.close()
        self._thread.join()
        for connection in self._held:
            connection.close()


class FtpServer:
    """Serves FTP on one address and port on a thread of its own until stop()."""

    def __init__(self, address, port, engine, logins, settings):
        self.address = address
        self.port = port
        self._engine = engine
        self._logins = logins
        self._settings = settings
        self._server = None
        self._silent = None
        self._thread = None
        self._stop = threading.Event()

    def start(self):
        if "ftp" in self._settings.silent:
            self._silent = _SilentListener(self.address, self.port)
            self._silent.serve()
            return
        handler = type("Handler", (ArrayFtpHandler,), {})
        handler.engine = self._engine
        handler.settings = self._settings
        handler.authorizer = _Authorizer(self._logins, self._engine)
        handler.dtp_handler = _DataChannel
        handler.masquerade_address = None
        handler.passive_ports = None
        self._server = FTPServer((self.address, self.port), handler, ioloop=IOLoop())
        self._thread = threading.Thread(target=self._serve, name="ftp", daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            self._server.ioloop.loop(timeout=0.05, blocking=False)
        self._server.close_all()

    def stop(self):
        if self._silent is not None:
            self._silent.stop()
            self._silent = None
        if self._thread is not None:
            self._stop.set()
            self._thread.join()
            self._thread = None
