"""The array's command line over TELNET: prompts, banner, option negotiation and the same answers."""

import dataclasses
import socket
import socketserver
import time

from .answers import render_console, render_endless, render_with_fault
from .logins import Session
from .pacing import cut_behind, send_endless, send_in_pieces
from .servers import ServerThread, ThreadingServer

IAC, DONT, DO, WONT, WILL, SB, GA, NOP, SE = 255, 254, 253, 252, 251, 250, 249, 241, 240
ECHO, SUPPRESS_GO_AHEAD, STATUS, LOGOUT, TERMINAL_TYPE, AUTHENTICATION = 1, 3, 5, 18, 24, 37
OFFERED = (ECHO, SUPPRESS_GO_AHEAD)  # options this side is willing to perform
SEND, IS = 1, 0
# Text between answers with "noise": words the log-in looks for, the banner's words, a bell and colours.
GARBAGE = (
    b"\r\n\x1b[1m*** HVX Storage notice: Login audit done; password policy unchanged \x07***\x1b[0m\r\n"
    b"~!@ RESPONSE SPONSE \r\n"
)

LOGIN_PROMPT = "Login: "
PASSWORD_PROMPT = "Password: "
LOGIN_FAILED = "Login incorrect"
SHELL_PROMPT = "# "
LOGIN_REQUEST = "login"


class _Closed(Exception):
    """The peer went away, or the session ends."""


class _TelnetSession(socketserver.BaseRequestHandler):
    def setup(self):
        self.array = self.server.array
        self.style = self.array.scenario.answers
        self.telnet = self.array.scenario.telnet
        self.pending = b""
        self.after_cr = False
        self.mine = {}  # options this side performs, as agreed
        self.refused = set()  # options of the peer already refused
        self.echo_input = False
        self.api_mode = False
        self.asked_terminal = False  # DO TERMINAL-TYPE sent, WILL not yet seen
        self.peer = set()  # options of the peer agreed to
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def handle(self):
        try:
            fault = self.array.scenario.faults.take("connect")
            if fault == "close":
                return
            if fault == "hang":
                self._hang()
                return
            self._negotiate_start()
            user = self._prompt(LOGIN_PROMPT, echo=True)
            password = self._prompt(PASSWORD_PROMPT, echo=False)
            self.array.request_log.telnet("LOGIN", user)
            fault = self.array.scenario.faults.take(LOGIN_REQUEST)
            if fault == "close":
                return
            if fault == "hang":
                self.array.stopping.wait()
                return
            known = self.array.scenario.users.get(user)
            if known is None or known.password != password:
                self._write_lines(["", LOGIN_FAILED])
                return
            session = Session("", user, False, "telnet")
            values = self._banner_values()
            end = self.style.line_end
            banner = (end.join(line.format_map(values) for line in self.telnet.banner) + end).encode("utf-8")
            if "nop" in self.telnet.noise:
                # a command in the middle of the banner's text
                middle = len(banner) // 2
                banner = banner[:middle] + bytes([IAC, NOP]) + banner[middle:]
            self._send(banner)
            if "escaped-iac" in self.telnet.noise:
                self._send(b"Code page marker: " + bytes([IAC, IAC]) + b" (one byte 255)" + self._end())
            self._serve(session)
        except _Closed:
            pass

    def _banner_values(self):
        """system-information and controller A's versions, named with "_" for "-"."""
        scenario = self.array.scenario
        values = _Defaulting()
        for properties in (scenario.system, scenario.controller_versions["A"]):
            values.update((name.replace("-", "_"), text) for name, text in properties.items())
        return values

    def _serve(self, session):
        while True:
            self._send(self._prompt_bytes(SHELL_PROMPT))
            line = self._read_line(echo=True)
            command = " ".join(line.split())
            if not command:
                continue
            self.array.request_log.telnet("COMMAND", command)
            if command in ("exit", "quit", "logout"):
                return
            if self._matches(self.telnet.silent, command):
                self._hang()
                return
            entry = self.array.scenario.faults.take_entry(command)
            fault = None if entry is None else entry.kind
            if fault == "close" and not entry.after:
                return
            answer = self.array.command_line.run(command, session)
            words = command.split()
            if answer.succeeded and words[:2] == ["set", "cli-parameters"]:
                if "api" in words[2:] or "api-embed" in words[2:]:
                    self.api_mode = True
                elif "console" in words[2:]:
                    self.api_mode = False
            if fault == "endless":
                head, line = render_endless(answer, self.style, entry.line)
                send_endless(self._send_data, head, line, self.array, entry.bytes)
                return
            if self.api_mode:
                body = render_with_fault(answer, self.style, fault)
            else:
                body = render_console(answer, self.style.line_end)
            if "prompt-behind-answer" in self.telnet.noise and self.api_mode:
                body = body.rstrip(b"\r\n")  # the prompt follows the closing tag on its line
            if fault == "close":
                self._send_data(body[:cut_behind(body, entry.after)])
                return
            whole_lines = self.telnet.split == "lines"
            style, within = self.style, None
            if fault == "paced":
                style = dataclasses.replace(style, pieces=entry.pieces, pause_ms=entry.pause_ms)
                within = entry.within
            if not send_in_pieces(self._send_data, body, style, self.array, fault == "hang", whole_lines, within):
                return
            if "garbage" in self.telnet.noise:
                self._send(GARBAGE[:20] + bytes([IAC, NOP]) + GARBAGE[20:])

    @staticmethod
    def _matches(keys, command):
        return any(command == key or command.startswith(key + " ") for key in keys)

    def _hang(self):
        """Prints nothing more; the session ends when the client goes or the array stops."""
        self.request.settimeout(0.05)
        while not self.array.stopping.is_set():
            try:
                if not self.request.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def _end(self):
        return self.style.line_end.encode()

    # terminal input

    def _prompt_bytes(self, prompt):
        data = prompt.encode("utf-8")
        if "ga" in self.telnet.noise:
            data += bytes([IAC, GA])
        return data

    def _prompt(self, prompt, echo):
        data = self._prompt_bytes(prompt)
        if "options-after-text" in self.telnet.noise and prompt == LOGIN_PROMPT:
            # option requests in the same write as the prompt text
            data += bytes([IAC, DO, TERMINAL_TYPE, IAC, WILL, STATUS])
            self.asked_terminal = True
        self._send(data)
        return self._read_line(echo)

    def _read_line(self, echo):
        """One input line (ended by CR, LF, CR LF or CR NUL), TELNET commands taken out."""
        line = bytearray()
        while True:
            if not self.pending:
                self._receive_more()
            byte = self.pending[0]
            if byte == IAC:
                used = self._command(self.pending)
                if used == 0:  # the command is not complete yet
                    self._receive_more()
                else:
                    self.pending = self.pending[used:]
                continue
            self.pending = self.pending[1:]
            after_cr, self.after_cr = self.after_cr, False
            if byte in (10, 0) and after_cr:
                continue  # the second half of a CR LF or CR NUL line end
            if byte in (13, 10):
                self.after_cr = byte == 13
                if echo and self.echo_input:
                    self._send(b"\r\n")
                return line.decode("utf-8", errors="replace")
            if byte != 0:
                line.append(byte)
                if echo and self.echo_input:
                    self._send(bytes([byte]))

    def _receive_more(self):
        data = self.request.recv(4096)
        if not data:
            raise _Closed()
        self.pending += data

    def _command(self, data):
        """Handles the TELNET command at the start of data; returns the bytes it used (0: incomplete)."""
        if len(data) < 2:
            return 0
        verb = data[1]
        if verb == IAC:
            return 2
        if verb in (WILL, WONT, DO, DONT):
            if len(data) < 3:
                return 0
            self._option(verb, data[2])
            return 3
        if verb == SB:
            end = data.find(bytes([IAC, SE]), 2)
            if end < 0:
                return 0
            self._suboption(bytes(data[2:end]).replace(bytes([IAC, IAC]), bytes([IAC])))
            return end + 2
        return 2

    def _suboption(self, content):
        """Records the client's answers to the terminal-type and authentication requests."""
        if len(content) < 2 or content[1] != IS:
            return
        if content[0] == TERMINAL_TYPE:
            self.array.request_log.telnet("TERMINAL-TYPE", content[2:].decode("ascii", errors="replace"))
        elif content[0] == AUTHENTICATION:
            self.array.request_log.telnet("AUTHENTICATION", " ".join(str(byte) for byte in content[2:]))

    # option negotiation: answer only changes of state, so neither side loops

    def _negotiate_start(self):
        for option in self.telnet.options:
            self.mine[option] = None  # asked, not yet agreed
            self._send(bytes([IAC, WILL, option]))
        if "subnegotiation" in self.telnet.noise:
            self.asked_terminal = True
            self._send(bytes([IAC, DO, TERMINAL_TYPE]))

    def _option(self, verb, option):
        if verb == DO:
            if option == LOGOUT:
                self._send(bytes([IAC, WILL, LOGOUT]))
                raise _Closed()
            if option in OFFERED:
                if self.mine.get(option) is not True:
                    asked = option in self.mine and self.mine[option] is None
                    self.mine[option] = True
                    if not asked:
                        self._send(bytes([IAC, WILL, option]))
            elif option not in self.refused:
                self.refused.add(option)
                self._send(bytes([IAC, WONT, option]))
        elif verb == DONT:
            if self.mine.get(option) is True:
                self._send(bytes([IAC, WONT, option]))
            self.mine[option] = False
        elif verb == WILL and option == TERMINAL_TYPE and self.asked_terminal:
            self.asked_terminal = False
            self._send(bytes([IAC, SB, TERMINAL_TYPE, SEND, IAC, SE]))
        elif verb == WILL and option == AUTHENTICATION and "subnegotiation" in self.telnet.noise:
            if option not in self.peer:
                self.peer.add(option)
                # agree, then offer the NULL method (type 0, modifiers 0)
                self._send(bytes([IAC, DO, AUTHENTICATION, IAC, SB, AUTHENTICATION, SEND, 0, 0, IAC, SE]))
        elif verb == WILL and option not in self.refused:
            self.refused.add(option)
            self._send(bytes([IAC, DONT, option]))
        self.echo_input = self.mine.get(ECHO) is True

    # terminal output

    def _write_text(self, text):
        self._send_data(text.encode("utf-8"))

    def _write_lines(self, lines):
        end = self.style.line_end
        self._send_data((end.join(lines) + end).encode("utf-8"))

    def _send_data(self, data):
        """Text of the command line: a byte 255 goes out doubled, so that it is not taken for a command."""
        self._send(data.replace(bytes([IAC]), bytes([IAC, IAC])))

    def _send(self, data):
        chunk = self.telnet.chunk
        try:
            if chunk <= 0:
                self.request.sendall(data)
                return
            # every write cut into small pieces, so that the client's reads end anywhere
            for start in range(0, len(data), chunk):
                if start > 0:
                    time.sleep(self.telnet.chunk_pause_ms / 1000.0)
                self.request.sendall(data[start:start + chunk])
        except OSError as error:
            raise _Closed() from error


class _Defaulting(dict):
    """Banner values; a name the scenario lacks stays empty."""

    def __missing__(self, key):
        return ""


class _ThreadingServer(ThreadingServer):
    label = "telnet"


class TelnetServer(ServerThread):
    """Serves one array's command line on its loopback address until stopped."""

    def __init__(self, array, port, address=None):
        server = _ThreadingServer((address or array.address, port), _TelnetSession, bind_and_activate=False)
        server.array = array
        super().__init__(server, "telnet")
