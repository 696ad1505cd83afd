"""Records each request the simulated array receives, one line per request, for the client's tests."""

import base64
import binascii
import threading


def _clean(text):
    return text.replace("\t", " ").replace("\r", " ").replace("\n", " ")


def _authorization(value):
    """The scheme; for a Basic credential also the user name (the text before the first ":")."""
    scheme, _, credential = value.strip().partition(" ")
    if scheme.lower() != "basic":
        return scheme
    try:
        text = base64.b64decode(credential.strip(), validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError, ValueError):
        return scheme
    user, separator, _ = text.partition(":")
    return f"{scheme} {user}" if separator else scheme


class RequestLog:
    """Lines of tab-separated fields: transport, method, path, name=value per header, then the TLS
    version as tls=...

    An Authorization header is recorded by its scheme, and for Basic the user name it carries; the
    password never.
    """

    HEADERS = ("sessionKey", "dataType", "Cookie", "Authorization")

    def __init__(self, path=None):
        self._handle = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def https(self, method, path, headers, tls_version):
        fields = ["https", method, path]
        for name in self.HEADERS:
            value = headers.get(name)
            if value is None:
                continue
            if name == "Authorization":
                value = _authorization(value)
            fields.append(f"{name}={value}")
        fields.append(f"tls={tls_version}")
        self._write(fields)

    def telnet(self, kind, text):
        """A log-in (kind LOGIN, the user name only) or a command line (kind COMMAND)."""
        self._write(["telnet", kind, text])

    def login(self, protocol, user, accepted):
        """A file-transfer log-in: the user name and the outcome, never the password."""
        self._write([protocol, "LOGIN", user, "accepted" if accepted else "refused"])

    def upload(self, protocol, user, target, size, outcome):
        """A file that arrived: who sent it, where to, how many bytes, and whether the bundle checked
        ("checked", "rejected: why", "cut" for a transfer that did not arrive whole, or "refused" for a file
        the controller would not take)."""
        self._write([protocol, "UPLOAD", user, target, str(size), outcome])

    def download(self, protocol, user, name):
        self._write([protocol, "DOWNLOAD", user, name])

    def _write(self, fields):
        if self._handle is None:
            return
        with self._lock:
            self._handle.write("\t".join(_clean(field) for field in fields) + "\n")
            self._handle.flush()

    def close(self):
        with self._lock:
            if self._handle is not None:
                self._handle.close()
                self._handle = None
