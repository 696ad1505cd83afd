"""The array's SFTP server (paramiko): writes to the code-load targets, reads of the progress documents."""

import os
import socket
import threading

import paramiko

from .codeload import PROGRESS_NAMES, is_target


def _name(path):
    """The remote name of an SFTP path ("/flash:sys" -> "flash:sys")."""
    return path.lstrip("/")


class _Upload(paramiko.SFTPHandle):
    """A write to a target: lands in the engine's folder, starts the code load when closed whole."""

    def __init__(self, server, target, path):
        super().__init__(0)
        self._server = server
        self._target = target
        self._path = path
        self._file = open(path, "wb")
        self._received = 0
        self._closed = False

    def write(self, offset, data):
        cut = self._server.engine.cut_after(self._target, self._server.settings)
        if 0 <= cut < self._received + len(data):
            self._file.seek(offset)
            self._file.write(data[:cut - self._received])
            self._finish(False)
            self._server.transport.close()
            return paramiko.SFTP_FAILURE
        self._file.seek(offset)
        self._file.write(data)
        self._received += len(data)
        return paramiko.SFTP_OK

    def close(self):
        # a session that ends with the file still open was cut off: the image did not arrive whole
        self._finish(not self._server.ended)
        return paramiko.SFTP_OK

    def _finish(self, complete):
        if self._closed:
            return
        self._closed = True
        self._file.close()
        self._server.engine.received("sftp", self._server.user, self._target, self._path, complete)


class _Read(paramiko.SFTPHandle):
    def __init__(self, data):
        super().__init__(0)
        self._data = data

    def read(self, offset, length):
        return self._data[offset:offset + length]

    def stat(self):
        return _attributes(len(self._data))


def _attributes(size, directory=False):
    attributes = paramiko.SFTPAttributes()
    attributes.st_size = size
    attributes.st_mode = (0o040755 if directory else 0o100644)
    attributes.st_uid = attributes.st_gid = 0
    attributes.st_atime = attributes.st_mtime = 0
    return attributes


class _Files(paramiko.SFTPServerInterface):
    def __init__(self, server, session, *args, **kwargs):
        super().__init__(server, *args, **kwargs)
        self._session = session

    def canonicalize(self, path):
        return "/" + _name(os.path.normpath("/" + path))

    def list_folder(self, path):
        if _name(path) != "":
            return paramiko.SFTP_NO_SUCH_FILE
        result = []
        for name in PROGRESS_NAMES:
            attributes = _attributes(os.path.getsize(self._session.engine.document_path(name)))
            attributes.filename = name
            result.append(attributes)
        return result

    def stat(self, path):
        name = _name(path)
        if name == "":
            return _attributes(0, directory=True)
        if name in PROGRESS_NAMES:
            return _attributes(os.path.getsize(self._session.engine.document_path(name)))
        return paramiko.SFTP_NO_SUCH_FILE

    lstat = stat

    def open(self, path, flags, attr):
        name = _name(path)
        engine = self._session.engine
        if flags & (os.O_WRONLY | os.O_RDWR):
            if not is_target(name):
                return paramiko.SFTP_PERMISSION_DENIED
            if engine.write_refused(name):
                engine.request_log.upload("sftp", self._session.user, name, 0, "refused")
                return paramiko.SFTP_PERMISSION_DENIED
            if engine.stopping.wait(engine.accept_delay(self._session.settings)):
                return paramiko.SFTP_FAILURE
            engine.accepted()
            return _Upload(self._session, name, engine.upload_path(name))
        if name not in PROGRESS_NAMES:
            return paramiko.SFTP_NO_SUCH_FILE
        engine.request_log.download("sftp", self._session.user, name)
        with open(engine.document_path(name), "rb") as handle:
            return _Read(handle.read())

    def remove(self, path):
        return paramiko.SFTP_PERMISSION_DENIED

    def session_ended(self):
        self._session.ended = True


class _Session(paramiko.ServerInterface):
    def __init__(self, server, transport):
        self.server = server
        self.engine = server.engine
        self.settings = server.settings
        self.transport = transport
        self.user = ""
        self.ended = False

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        accepted = self.settings.sftp_login != "refuse" and self.server.logins.file_transfer_user(username, password)
        self.engine.request_log.login("sftp", username, accepted)
        if self.engine.events is not None:
            self.engine.events.sftp_login_answered()
        if not accepted:
            return paramiko.AUTH_FAILED
        self.user = username
        return paramiko.AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class SftpServer:
    """Listens on the array's SFTP port; one paramiko transport per connection."""

    def __init__(self, address, port, host_key, engine, logins, settings, stopping):
        self.address = address
        self.port = port
        self.host_key = host_key
        self.engine = engine
        self.logins = logins
        self.settings = settings
        self._stopping = stopping
        self._socket = None
        self._thread = None
        self._transports = []
        self._lock = threading.Lock()

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind((self.address, self.port))
            listener.listen(16)
        except OSError:
            listener.close()
            raise
        listener.settimeout(0.1)
        self._socket = listener
        self._thread = threading.Thread(target=self._accept, name="sftp", daemon=True)
        self._thread.start()

    def _accept(self):
        listener = self._socket
        while self._socket is listener:
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            connection.settimeout(None)
            # each write is answered with a small status packet: without this the replies wait for ACKs
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if "sftp" in self.settings.silent:
                with self._lock:
                    self._transports.append(connection)  # held open, never answered
                continue
            threading.Thread(target=self._serve, args=(connection,), name="sftp-session", daemon=True).start()

    def _serve(self, connection):
        transport = paramiko.Transport(connection)
        # large windows and packets: the client streams the image
        transport.default_window_size = 2 ** 31 - 1
        transport.packetizer.REKEY_BYTES = pow(2, 40)
        transport.packetizer.REKEY_PACKETS = pow(2, 40)
        transport.add_server_key(self.host_key)
        session = _Session(self, transport)
        transport.set_subsystem_handler("sftp", paramiko.SFTPServer, _Files, session)
        with self._lock:
            self._transports.append(transport)
        try:
            transport.start_server(server=session)
        except (paramiko.SSHException, EOFError, OSError):
            transport.close()

    def stop(self):
        listener, self._socket = self._socket, None
        if listener is not None:
            listener.close()
        if self._thread is not None:
            self._thread.join()
            self._thread = None
        with self._lock:
            transports, self._transports = self._transports, []
        for transport in transports:
            transport.close()
