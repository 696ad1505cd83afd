"""The array's XML API over HTTPS: log-in requests, command requests and the scenario's faults."""

import dataclasses
import socket
import ssl
import warnings
from http.cookies import CookieError, SimpleCookie
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote, urlsplit

from .answers import Answer, failure, render_console, render_endless, render_with_fault
from .pacing import cut_behind, send_endless, send_in_pieces
from .servers import ServerThread, ThreadingServer

API_PREFIX = "/api/"
LOGIN_PREFIX = "/api/login"
LOGIN_REQUEST = "login"
LOGIN_OK = 1
LOGIN_REFUSED = 2
INVALID_SESSION = -4

TLS_VERSIONS = {
    "1.0": "TLSv1",
    "1.1": "TLSv1_1",
    "1.2": "TLSv1_2",
    "1.3": "TLSv1_3",
}


def make_tls_context(settings, cert_path, key_path):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if settings.tls in TLS_VERSIONS:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            version = getattr(ssl.TLSVersion, TLS_VERSIONS[settings.tls])
            context.minimum_version = version
            context.maximum_version = version
    if settings.tls in ("1.0", "1.1") or settings.key_bits < 2048 or settings.hash_name == "sha1":
        # what older controllers speak: old protocol versions, short keys, SHA-1 signatures
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.load_cert_chain(cert_path, key_path)
    return context


class _ApiHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ArrayManagement/1.0"
    sys_version = ""

    def setup(self):
        # a controller that restarts answers nothing until it is back
        self.server.array.events.wait_while_hanging()
        self.request.settimeout(None)
        # each piece of an answer goes out as its own segment, without waiting for acknowledgements
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        array = self.server.array
        # a restarting controller also drops the connections it had open
        array.events.wait_while_hanging()
        if array.events.https_outage() == "refuse":
            self.close_connection = True
            return
        array.request_log.https("GET", self.path, self.headers, self.request.version())
        path = urlsplit(self.path).path
        if path == LOGIN_PREFIX or path.startswith(LOGIN_PREFIX + "/"):
            request = LOGIN_REQUEST
            credential = unquote(path[len(LOGIN_PREFIX) + 1:])
            answer = self._login(credential)
        elif path.startswith(API_PREFIX):
            words = [unquote(word) for word in path[len(API_PREFIX):].split("/")]
            request = " ".join(word for word in words if word)
            answer = self._command(request)
        else:
            self._send_plain(404, b"Not Found\n")
            return
        entry = array.scenario.faults.take_entry(request)
        fault = None if entry is None else entry.kind
        if fault == "close" and not entry.after:
            self.close_connection = True
            return
        if request != LOGIN_REQUEST and self.headers.get("dataType") != "api":
            body = render_console(answer, "\r\n")
        else:
            body = render_with_fault(answer, array.scenario.answers, fault)
        status = 200 if answer.succeeded else array.scenario.https.error_status
        if fault == "endless":
            self._send_endless(render_endless(answer, array.scenario.answers, entry.line), status, entry.bytes)
            return
        if fault == "endless-headers":
            self._send_endless_headers(status, entry.bytes)
            return
        cut = None if fault != "close" else cut_behind(body, entry.after)
        self._send_answer(body, status, hang=fault == "hang", pacing=entry if fault == "paced" else None, cut=cut)

    def do_POST(self):  # noqa: N802 - the base class's name
        self.server.array.request_log.https("POST", self.path, self.headers, self.request.version())
        self._send_plain(405, b"Method Not Allowed\n")

    def _login(self, credential):
        array = self.server.array
        session = array.logins.login(self.server.server_address[0], credential, self.headers.get("Authorization"))
        answer = Answer(LOGIN_REQUEST)
        answer.success_code = LOGIN_OK
        if session is None:
            return answer.fail(LOGIN_REFUSED, "Authentication Unsuccessful")
        answer.return_code = LOGIN_OK
        answer.response = session.key
        return answer

    def _session_key(self):
        key = self.headers.get("sessionKey")
        if key:
            return key
        try:
            cookie = SimpleCookie(self.headers.get("Cookie", ""))
        except CookieError:
            return None
        morsel = cookie.get("wbisessionkey")
        return morsel.value if morsel else None

    def _command(self, command):
        array = self.server.array
        session = array.logins.session(self.server.server_address[0], self._session_key() or "")
        if session is None:
            return failure(command, INVALID_SESSION, "Invalid session key.")
        return array.command_line.run(command, session)

    def _send_plain(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _send_answer(self, body, status, hang, pacing=None, cut=None):
        array = self.server.array
        style = array.scenario.answers
        chunked = style.transfer == "chunked"
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif style.transfer == "length":
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

        def write(piece):
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n" if chunked else piece)

        if cut is not None:
            # the connection drops mid-answer: whatever the header promised, the rest never comes
            write(body[:cut])
            self.close_connection = True
            return
        within = None
        if pacing is not None:
            style = dataclasses.replace(style, pieces=pacing.pieces, pause_ms=pacing.pause_ms)
            within = pacing.within
        if not send_in_pieces(write, body, style, array, hang, within=within):
            # cut short (a hang ends only when the array stops): the answer stays incomplete
            self.close_connection = True
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def _send_endless(self, parts, status, limit):
        """An answer without end, chunked: it has no length."""
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

        def write(piece):
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")

        head, line = parts
        send_endless(write, head, line, self.server.array, limit)
        self.close_connection = True

    def _send_endless_headers(self, status, limit):
        """A reply whose header never ends: the status line, then one header line again and again."""
        head = f"{self.protocol_version} {status} {self.responses[status][0]}\r\n".encode("latin-1")
        send_endless(self.wfile.write, head, b"X-Fill: 0\r\n", self.server.array, limit)
        self.close_connection = True

    def finish(self):
        super().finish()
        if self.close_connection:
            try:
                # a second (scaled) for the client's close_notify, then the connection closes anyway
                self.request.settimeout(1.0 * self.server.array.time_scale)
                self.request.unwrap()
            except (OSError, ValueError):
                pass


class _ThreadingServer(ThreadingServer):
    label = "https"
    peer_errors = (ConnectionError, ssl.SSLError, TimeoutError)

    def verify_request(self, request, client_address):
        # a restarting controller drops every connection at once
        return self.array.events.https_outage() != "refuse"


class HttpsServer(ServerThread):
    """Serves one array's API on its loopback address until stopped."""

    def __init__(self, array, port, tls_context, address=None):
        server = _ThreadingServer((address or array.address, port), _ApiHandler, bind_and_activate=False)
        server.array = array
        server.tls_context = tls_context
        super().__init__(server, "https")
