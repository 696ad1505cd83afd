"""The array's FTP server (pyftpdlib) on port 21: writes to the code-load targets, reads of the progress
documents. Its replies are the library's own; the code-load replies of plain FTP belong in ArrayFtpHandler."""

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

    cut_after = -1

    def handle_read(self):
        if self.cut_after >= 0 and self.receive:
            left = self.cut_after - self.tot_bytes_received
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


class ArrayFtpHandler(FTPHandler):
    """One control connection. The engine, the request log and the settings are set per server."""

    engine = None
    banner = "FTP server ready."
    permit_foreign_addresses = False

    def ftp_STOR(self, file, mode="w"):
        if not is_target(self._remote_name(file)):
            self.respond("553 Can't open that file: permission denied.")
            return
        return super().ftp_STOR(file, mode)

    def ftp_RETR(self, file):
        name = self._remote_name(file)
        if name not in PROGRESS_NAMES:
            self.respond("550 No such file or directory.")
            return
        self.engine.request_log.download("ftp", self.username, name)
        return super().ftp_RETR(file)

    def ftp_DELE(self, path):
        self.respond("550 Permission denied.")

    def on_file_received(self, file):
        self.engine.received("ftp", self.username, self._remote_name(file), file, True)

    def on_incomplete_file_received(self, file):
        self.engine.received("ftp", self.username, self._remote_name(file), file, False)

    def _remote_name(self, path):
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
        handler.authorizer = _Authorizer(self._logins, self._engine)
        handler.dtp_handler = type("DataChannel", (_DataChannel,), {"cut_after": self._settings.cut_after})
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
