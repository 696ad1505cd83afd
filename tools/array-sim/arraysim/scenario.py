"""Scenario model: what the simulated array holds, how it answers and which faults it shows."""

import copy
import json
import os
import threading
from dataclasses import dataclass, field

from .events import EventError, parse_drive_outcomes, parse_events


class ScenarioError(Exception):
    """A scenario file that cannot be used, with the place of the problem."""


FAULT_KINDS = ("malformed", "hang", "close", "no-return-code", "paced", "endless", "endless-headers")
LOGIN_FORMS = ("hashed", "comma", "basic")
TLS_VERSIONS = ("default", "1.0", "1.1", "1.2", "1.3")
TRANSFERS = ("chunked", "length", "close")
STATUS_PLACES = ("end", "sections")
LISTINGS = ("disk-groups", "vdisks")
SECTIONS = (
    "system-information",
    "system-redundancy",
    "controllers",
    "controller-a",
    "controller-a-versions",
    "controller-b",
    "controller-b-versions",
    "drives",
    "disk-groups",
    "vdisks",
)
DEFAULT_CONFIGURATION = [
    "system-information",
    "controllers",
    "controller-a",
    "controller-a-versions",
    "controller-b",
    "controller-b-versions",
    "system-redundancy",
    "drives",
    "disk-groups",
    "vdisks",
]


def _expect(value, kind, where):
    if not isinstance(value, kind):
        names = kind.__name__ if isinstance(kind, type) else " or ".join(k.__name__ for k in kind)
        raise ScenarioError(f"{where}: expected {names}, got {type(value).__name__}")
    return value


@dataclass
class NestedObject:
    """An OBJECT inside another one, at the place of its key among the outer object's properties."""

    basetype: str
    name: str
    properties: dict


def _properties(value, where):
    """An ordered name -> text map; numbers become their decimal text. A value that is itself an object
    ({"basetype": ..., "name": ..., "properties": {...}}) is a nested OBJECT at that place."""
    _expect(value, dict, where)
    result = {}
    for name, text in value.items():
        if isinstance(text, dict):
            spot = f"{where}.{name}"
            _known_keys(text, ("basetype", "name", "properties"), spot)
            result[name] = NestedObject(str(text.get("basetype", name)), str(text.get("name", name)),
                                        _properties(text.get("properties", {}), spot + ".properties"))
            continue
        if isinstance(text, bool) or not isinstance(text, (str, int, float)):
            raise ScenarioError(f"{where}.{name}: property values are text, numbers or nested objects")
        result[name] = str(text)
    return result


def _known_keys(section, allowed, where):
    unknown = set(section) - set(allowed)
    if unknown:
        raise ScenarioError(f"{where}: unknown key(s) {', '.join(sorted(unknown))}")


@dataclass
class HttpsSettings:
    listen: bool = True
    tls: str = "default"
    login_forms: tuple = LOGIN_FORMS
    key_bits: int = 2048
    hash_name: str = "sha256"
    error_status: int = 200


TELNET_OPTIONS = {"echo": 1, "suppress-go-ahead": 3}
DEFAULT_BANNER = [
    "",
    "NK Tessaline HVX Storage Management",
    "System Name: {system_name}",
    "System Location: {system_location}",
    "Version: {bundle_version}",
]


TELNET_NOISE = (
    "ga",
    "nop",
    "escaped-iac",
    "options-after-text",
    "subnegotiation",
    "garbage",
    "prompt-behind-answer",
)


@dataclass
class TelnetSettings:
    listen: bool = False
    banner: list = field(default_factory=lambda: list(DEFAULT_BANNER))
    options: tuple = (1, 3)
    split: str = "lines"
    noise: tuple = ()
    silent: tuple = ()
    chunk: int = 0
    chunk_pause_ms: float = 0.5


@dataclass
class AnswerStyle:
    transfer: str = "chunked"
    pieces: int = 1
    pause_ms: float = 0.0
    line_end: str = "\n"
    name_attribute_last: bool = False
    status: str = "end"
    trailer: bytes = b""  # written behind each API answer's document


@dataclass
class LocalUser:
    password: str
    properties: dict


@dataclass
class DirectoryUser:
    password: str
    group: str


@dataclass
class Fault:
    kind: object  # an int return code or one of FAULT_KINDS
    skip: int = 0
    times: int = -1  # -1: every matching request after the skipped ones
    seen: int = 0
    pieces: int = 1  # "paced": the answer in this many writes ...
    pause_ms: float = 0.0  # ... with this pause between them (times the time scale)
    within: bytes = b""  # "paced": instead, every byte of this part of the answer a write of its own
    bytes: int = 0  # "endless", "endless-headers": the repeated lines stop after this many bytes (0: never)
    line: bytes = b""  # "endless": instead, the whole answer but its closing tag, then this text again and again
    after: bytes = b""  # "close": the answer up to the end of this text is sent before the connection closes


class FaultPlan:
    """Faults keyed by command (a key matches the command and every longer command it begins)."""

    def __init__(self, faults=None):
        self._faults = faults or {}
        self._lock = threading.Lock()

    @staticmethod
    def parse(value, where="faults"):
        faults = {}
        for key, entry in _expect(value, dict, where).items():
            spot = f"{where}.{key}"
            if isinstance(entry, dict):
                keys = ("fault", "skip", "times", "pieces", "pause_ms", "within", "bytes", "line", "after")
                _known_keys(entry, keys, spot)
                if "fault" not in entry:
                    raise ScenarioError(f"{spot}: missing 'fault'")
                fault = Fault(
                    FaultPlan._kind(entry["fault"], spot),
                    _expect(entry.get("skip", 0), int, spot + ".skip"),
                    _expect(entry.get("times", -1), int, spot + ".times"),
                    pieces=_expect(entry.get("pieces", 1), int, spot + ".pieces"),
                    pause_ms=float(_expect(entry.get("pause_ms", 0), (int, float), spot + ".pause_ms")),
                    within=_expect(entry.get("within", ""), str, spot + ".within").encode("utf-8", "surrogateescape"),
                    bytes=_expect(entry.get("bytes", 0), int, spot + ".bytes"),
                    line=_expect(entry.get("line", ""), str, spot + ".line").encode("utf-8", "surrogateescape"),
                    after=_expect(entry.get("after", ""), str, spot + ".after").encode("utf-8", "surrogateescape"),
                )
                if fault.pieces < 1:
                    raise ScenarioError(f"{spot}.pieces: at least 1")
                if fault.bytes < 0:
                    raise ScenarioError(f"{spot}.bytes: 0 (no end) or more")
            else:
                fault = Fault(FaultPlan._kind(entry, spot))
            faults[" ".join(key.split())] = fault
        return FaultPlan(faults)

    @staticmethod
    def _kind(kind, where):
        if isinstance(kind, bool) or not isinstance(kind, (int, str)):
            raise ScenarioError(f"{where}: a fault is a return code or one of {', '.join(FAULT_KINDS)}")
        if isinstance(kind, str) and kind not in FAULT_KINDS:
            raise ScenarioError(f"{where}: unknown fault '{kind}' (known: {', '.join(FAULT_KINDS)})")
        return kind

    def take(self, command):
        """The fault for this request of the command, or None; counts the request."""
        entry = self.take_entry(command)
        return None if entry is None else entry.kind

    def take_entry(self, command):
        """Like take(), with the whole entry (for the pacing of a "paced" fault)."""
        with self._lock:
            best = None
            for key, fault in self._faults.items():
                if command == key or command.startswith(key + " "):
                    if best is None or len(key) > len(best[0]):
                        best = (key, fault)
            if best is None:
                return None
            fault = best[1]
            fault.seen += 1
            index = fault.seen - fault.skip
            if index < 1 or (fault.times >= 0 and index > fault.times):
                return None
            return fault


CODELOAD_ENDINGS = ("none", "emptied")
RETURN_CODES = (8, 9, 10, 11)
FTP_REPLIES = ("outcome", "complete", "cpld-failed", "restarting", "retry-later", "refused-550", "at-once")


@dataclass
class CodeLoadSettings:
    ending: object = 8  # a RETURN_CODE, "none" (the lines stop) or "emptied" (the lines vanish)
    fail_code: int = 11  # the end of a load whose bundle did not check
    line_ms: float = 2000.0  # between progress lines, before the time scale
    extra_lines: list = field(default_factory=lambda: ["Verifying"])
    end_text: str = ""  # replaces "Code load complete RETURN_CODE: N"
    controller: str = "A"  # CONTROLLER of "progress:xml"
    activity: str = "codeload"
    line_name: str = "line"  # "LINE" gives LINE1, LINE2...; "lines" names every line "lines"
    document: str = "normal"  # or "malformed"
    stale: bool = False  # the document keeps an earlier load's lines; new loads never report
    stale_code: int = 8
    stale_target: str = "flash"
    # None: the report is cleared when an image is accepted and its load begins as soon as it arrived; a
    # number: the last report stays after the accept, and the load begins (its first line replacing the
    # report) this many ms (before the time scale) after the whole image arrived
    begin_ms: object = None


@dataclass
class FileTransferSettings:
    sftp_login: str = "accept"  # "refuse": SFTP refuses every log-in while FTP works
    sftp_closed: bool = False  # the SFTP port stays closed although the protocol is enabled
    silent: tuple = ()  # "sftp", "ftp": accept connections and never say anything
    cut_after: int = -1  # an upload's connection is cut after this many bytes (-1: never)
    # How plain FTP ends a STOR once the code load reported its end: "outcome" (success, or "Code Load
    # Fail." when the load failed), "complete", "cpld-failed", "restarting", "retry-later"; "refused-550"
    # answers 550 at once and loads nothing; "at-once" answers 226 as soon as the data arrived.
    ftp_reply: str = "outcome"
    ftp_data: str = "open"  # "refused": the passive-mode reply names a port nobody listens on
    accept_ms: float = 0.0  # an upload's open for writing (SFTP) or STOR (FTP) is answered this late (scaled)


@dataclass
class Scenario:
    description: str = ""
    https: HttpsSettings = field(default_factory=HttpsSettings)
    telnet: TelnetSettings = field(default_factory=TelnetSettings)
    answers: AnswerStyle = field(default_factory=AnswerStyle)
    faults: FaultPlan = field(default_factory=FaultPlan)
    users: dict = field(default_factory=dict)
    ldap_parameters: dict = field(default_factory=lambda: {"ldap-protocol": "Disabled"})
    user_groups: dict = field(default_factory=dict)
    directory_users: dict = field(default_factory=dict)
    protocols: dict = field(default_factory=dict)
    system: dict = field(default_factory=dict)
    redundancy: dict = field(default_factory=dict)
    controllers: dict = field(default_factory=dict)
    controller_versions: dict = field(default_factory=dict)
    controllers_summary: dict = field(default_factory=dict)
    drives: list = field(default_factory=list)
    disk_groups: list = field(default_factory=list)
    listings: tuple = ("disk-groups",)
    advanced_settings: dict = field(default_factory=dict)
    configuration: list = field(default_factory=lambda: list(DEFAULT_CONFIGURATION))
    unsupported: tuple = ()
    codeload: CodeLoadSettings = field(default_factory=CodeLoadSettings)
    file_transfer: FileTransferSettings = field(default_factory=FileTransferSettings)
    events: list = field(default_factory=list)
    drive_outcomes: dict = field(default_factory=dict)

    @staticmethod
    def load(path):
        return Scenario.from_dict(_read_with_base(path, []))

    @staticmethod
    def from_dict(data):
        _expect(data, dict, "scenario")
        _known_keys(
            data,
            (
                "description", "https", "telnet", "answers", "faults", "users", "ldap", "protocols", "system",
                "redundancy", "controllers", "drives", "disk_groups", "listings", "advanced_settings",
                "configuration", "unsupported", "codeload", "file_transfer", "events", "drive_outcomes",
            ),
            "scenario",
        )
        scenario = Scenario()
        scenario.description = str(data.get("description", ""))
        scenario.https = _https(data.get("https", {}))
        scenario.telnet = _telnet(data.get("telnet", {}))
        scenario.answers = _answers(data.get("answers", {}))
        scenario.faults = FaultPlan.parse(data.get("faults", {}))
        for name, entry in _expect(data.get("users", {}), dict, "users").items():
            where = f"users.{name}"
            _expect(entry, dict, where)
            _known_keys(entry, ("password", "properties"), where)
            scenario.users[name] = LocalUser(
                str(_expect(entry.get("password", ""), str, where + ".password")),
                _properties(entry.get("properties", {}), where + ".properties"),
            )
        _ldap(scenario, data.get("ldap", {}))
        scenario.protocols = _properties(data.get("protocols", {}), "protocols")
        scenario.system = _properties(data.get("system", {}), "system")
        scenario.redundancy = _properties(data.get("redundancy", {}), "redundancy")
        _controllers(scenario, data.get("controllers", {}))
        scenario.drives = [
            _properties(drive, f"drives[{index}]")
            for index, drive in enumerate(_expect(data.get("drives", []), list, "drives"))
        ]
        scenario.disk_groups = [
            _properties(group, f"disk_groups[{index}]")
            for index, group in enumerate(_expect(data.get("disk_groups", []), list, "disk_groups"))
        ]
        listings = _expect(data.get("listings", list(scenario.listings)), list, "listings")
        for listing in listings:
            if listing not in LISTINGS:
                raise ScenarioError(f"listings: unknown listing '{listing}' (known: {', '.join(LISTINGS)})")
        scenario.listings = tuple(listings)
        scenario.advanced_settings = _properties(data.get("advanced_settings", {}), "advanced_settings")
        scenario.configuration = _configuration(data.get("configuration", DEFAULT_CONFIGURATION))
        unsupported = _expect(data.get("unsupported", []), list, "unsupported")
        scenario.unsupported = tuple(
            " ".join(_expect(command, str, "unsupported[]").split()) for command in unsupported
        )
        scenario.codeload = _codeload(data.get("codeload", {}))
        scenario.file_transfer = _file_transfer(data.get("file_transfer", {}))
        try:
            scenario.events = parse_events(data.get("events", []))
            scenario.drive_outcomes = parse_drive_outcomes(data.get("drive_outcomes", {}))
        except EventError as error:
            raise ScenarioError(str(error)) from error
        return scenario


def _codeload(section):
    _expect(section, dict, "codeload")
    defaults = CodeLoadSettings()
    _known_keys(section, defaults.__dataclass_fields__, "codeload")
    settings = CodeLoadSettings()
    ending = section.get("ending", defaults.ending)
    if ending not in RETURN_CODES and ending not in CODELOAD_ENDINGS:
        raise ScenarioError("codeload.ending: expected 8, 9, 10, 11, none or emptied")
    settings.ending = ending
    settings.fail_code = _expect(section.get("fail_code", defaults.fail_code), int, "codeload.fail_code")
    settings.stale_code = _expect(section.get("stale_code", defaults.stale_code), int, "codeload.stale_code")
    settings.line_ms = float(_expect(section.get("line_ms", defaults.line_ms), (int, float), "codeload.line_ms"))
    settings.extra_lines = [_expect(line, str, "codeload.extra_lines[]")
                            for line in _expect(section.get("extra_lines", defaults.extra_lines), list,
                                                "codeload.extra_lines")]
    for name in ("end_text", "controller", "activity", "line_name", "document", "stale_target"):
        setattr(settings, name, _expect(section.get(name, getattr(defaults, name)), str, f"codeload.{name}"))
    if settings.document not in ("normal", "malformed"):
        raise ScenarioError("codeload.document: expected normal or malformed")
    settings.stale = _expect(section.get("stale", False), bool, "codeload.stale")
    begin_ms = section.get("begin_ms")
    if begin_ms is not None:
        if isinstance(begin_ms, bool) or not isinstance(begin_ms, (int, float)) or begin_ms < 0:
            raise ScenarioError("codeload.begin_ms: expected a number of milliseconds, not negative")
        settings.begin_ms = float(begin_ms)
    return settings


def _file_transfer(section):
    _expect(section, dict, "file_transfer")
    _known_keys(section, FileTransferSettings.__dataclass_fields__, "file_transfer")
    settings = FileTransferSettings()
    settings.sftp_login = section.get("sftp_login", "accept")
    if settings.sftp_login not in ("accept", "refuse"):
        raise ScenarioError("file_transfer.sftp_login: expected accept or refuse")
    settings.sftp_closed = _expect(section.get("sftp_closed", False), bool, "file_transfer.sftp_closed")
    silent = _expect(section.get("silent", []), list, "file_transfer.silent")
    for name in silent:
        if name not in ("sftp", "ftp"):
            raise ScenarioError("file_transfer.silent: expected sftp or ftp")
    settings.silent = tuple(silent)
    settings.cut_after = _expect(section.get("cut_after", -1), int, "file_transfer.cut_after")
    settings.ftp_reply = section.get("ftp_reply", "outcome")
    if settings.ftp_reply not in FTP_REPLIES:
        raise ScenarioError("file_transfer.ftp_reply: expected " + ", ".join(FTP_REPLIES))
    settings.ftp_data = section.get("ftp_data", "open")
    if settings.ftp_data not in ("open", "refused"):
        raise ScenarioError("file_transfer.ftp_data: expected open or refused")
    settings.accept_ms = float(_expect(section.get("accept_ms", 0), (int, float), "file_transfer.accept_ms"))
    if settings.accept_ms < 0:
        raise ScenarioError("file_transfer.accept_ms: not negative")
    return settings


def _read_json(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except OSError as error:
        raise ScenarioError(f"cannot read scenario {path}: {error.strerror}") from error
    except json.JSONDecodeError as error:
        raise ScenarioError(f"{path}: line {error.lineno} column {error.colno}: {error.msg}") from error


def _merge(base, overlay):
    """Objects merge key by key (base order kept, new keys appended, null removes a key);
    anything else is replaced."""
    if not isinstance(base, dict) or not isinstance(overlay, dict):
        return copy.deepcopy(overlay)
    merged = dict(base)
    for key, value in overlay.items():
        if value is None:
            merged.pop(key, None)
        else:
            merged[key] = _merge(base[key], value) if key in base else copy.deepcopy(value)
    return merged


def _read_with_base(path, chain):
    """A scenario file, laid over the file its "base" key names (relative to its own folder)."""
    real = os.path.realpath(path)
    if real in chain:
        raise ScenarioError(f"{path}: scenario files include each other")
    data = _read_json(path)
    if not isinstance(data, dict) or "base" not in data:
        return data
    base = _expect(data.pop("base"), str, f"{path}: base")
    base_path = os.path.join(os.path.dirname(os.path.abspath(path)), base)
    return _merge(_read_with_base(base_path, chain + [real]), data)


def _https(section):
    _expect(section, dict, "https")
    _known_keys(section, ("listen", "tls", "login_forms", "certificate", "error_status"), "https")
    settings = HttpsSettings()
    settings.listen = _expect(section.get("listen", True), bool, "https.listen")
    settings.tls = section.get("tls", "default")
    if settings.tls not in TLS_VERSIONS:
        raise ScenarioError(f"https.tls: expected one of {', '.join(TLS_VERSIONS)}")
    forms = _expect(section.get("login_forms", list(LOGIN_FORMS)), list, "https.login_forms")
    for form in forms:
        if form not in LOGIN_FORMS:
            raise ScenarioError(f"https.login_forms: unknown form '{form}' (known: {', '.join(LOGIN_FORMS)})")
    settings.login_forms = tuple(forms)
    certificate = _expect(section.get("certificate", {}), dict, "https.certificate")
    _known_keys(certificate, ("key_bits", "hash"), "https.certificate")
    settings.key_bits = _expect(certificate.get("key_bits", 2048), int, "https.certificate.key_bits")
    settings.hash_name = certificate.get("hash", "sha256")
    if settings.hash_name not in ("sha1", "sha256"):
        raise ScenarioError("https.certificate.hash: expected sha1 or sha256")
    if settings.key_bits < 512:
        raise ScenarioError("https.certificate.key_bits: at least 512")
    settings.error_status = _expect(section.get("error_status", 200), int, "https.error_status")
    if settings.error_status != 200 and not 400 <= settings.error_status <= 599:
        raise ScenarioError("https.error_status: 200 or an error status from 400 to 599")
    return settings


def _telnet(section):
    _expect(section, dict, "telnet")
    _known_keys(section, ("listen", "banner", "options", "split", "noise", "silent", "chunk", "chunk_pause_ms"), "telnet")
    settings = TelnetSettings()
    settings.listen = _expect(section.get("listen", False), bool, "telnet.listen")
    banner = _expect(section.get("banner", settings.banner), list, "telnet.banner")
    settings.banner = [_expect(line, str, "telnet.banner[]") for line in banner]
    options = _expect(section.get("options", list(TELNET_OPTIONS)), list, "telnet.options")
    for option in options:
        if option not in TELNET_OPTIONS:
            known = ", ".join(TELNET_OPTIONS)
            raise ScenarioError(f"telnet.options: unknown option '{option}' (known: {known})")
    settings.options = tuple(TELNET_OPTIONS[option] for option in options)
    settings.split = section.get("split", settings.split)
    if settings.split not in ("lines", "anywhere"):
        raise ScenarioError("telnet.split: expected lines or anywhere")
    noise = _expect(section.get("noise", []), list, "telnet.noise")
    for kind in noise:
        if kind not in TELNET_NOISE:
            raise ScenarioError(f"telnet.noise: unknown kind '{kind}' (known: {', '.join(TELNET_NOISE)})")
    settings.noise = tuple(noise)
    silent = _expect(section.get("silent", []), list, "telnet.silent")
    settings.silent = tuple(" ".join(_expect(key, str, "telnet.silent[]").split()) for key in silent)
    settings.chunk = _expect(section.get("chunk", 0), int, "telnet.chunk")
    settings.chunk_pause_ms = float(_expect(section.get("chunk_pause_ms", 0.5), (int, float), "telnet.chunk_pause_ms"))
    if settings.chunk < 0 or settings.chunk_pause_ms < 0:
        raise ScenarioError("telnet.chunk, telnet.chunk_pause_ms: not negative")
    return settings


def _answers(section):
    _expect(section, dict, "answers")
    _known_keys(
        section, ("transfer", "pieces", "pause_ms", "line_end", "name_attribute", "status", "trailer"), "answers"
    )
    style = AnswerStyle()
    style.transfer = section.get("transfer", style.transfer)
    if style.transfer not in TRANSFERS:
        raise ScenarioError(f"answers.transfer: expected one of {', '.join(TRANSFERS)}")
    style.pieces = _expect(section.get("pieces", style.pieces), int, "answers.pieces")
    if style.pieces < 1:
        raise ScenarioError("answers.pieces: at least 1")
    style.pause_ms = float(_expect(section.get("pause_ms", 0), (int, float), "answers.pause_ms"))
    line_ends = {"lf": "\n", "crlf": "\r\n", "cr": "\r"}
    line_end = section.get("line_end", "lf")
    if line_end not in line_ends:
        raise ScenarioError("answers.line_end: expected lf, crlf or cr")
    style.line_end = line_ends[line_end]
    name_attribute = section.get("name_attribute", "first")
    if name_attribute not in ("first", "last"):
        raise ScenarioError("answers.name_attribute: expected first or last")
    style.name_attribute_last = name_attribute == "last"
    style.status = section.get("status", style.status)
    if style.status not in STATUS_PLACES:
        raise ScenarioError(f"answers.status: expected one of {', '.join(STATUS_PLACES)}")
    style.trailer = _expect(section.get("trailer", ""), str, "answers.trailer").encode("utf-8", "surrogateescape")
    return style


def _ldap(scenario, section):
    _expect(section, dict, "ldap")
    _known_keys(section, ("parameters", "user_groups", "users"), "ldap")
    if "parameters" in section:
        scenario.ldap_parameters = _properties(section["parameters"], "ldap.parameters")
    for name, group in _expect(section.get("user_groups", {}), dict, "ldap.user_groups").items():
        scenario.user_groups[name] = _properties(group, f"ldap.user_groups.{name}")
    for name, entry in _expect(section.get("users", {}), dict, "ldap.users").items():
        where = f"ldap.users.{name}"
        _expect(entry, dict, where)
        _known_keys(entry, ("password", "group"), where)
        group = _expect(entry.get("group", ""), str, where + ".group")
        if group not in scenario.user_groups:
            raise ScenarioError(f"{where}.group: no user group '{group}' in ldap.user_groups")
        scenario.directory_users[name] = DirectoryUser(
            _expect(entry.get("password", ""), str, where + ".password"), group
        )
    if set(scenario.users) & set(scenario.directory_users):
        raise ScenarioError("ldap.users: a name is both a local and a directory user")


def _controllers(scenario, section):
    _expect(section, dict, "controllers")
    _known_keys(section, ("A", "B", "summary"), "controllers")
    for letter in ("A", "B"):
        entry = _expect(section.get(letter, {}), dict, f"controllers.{letter}")
        _known_keys(entry, ("properties", "versions"), f"controllers.{letter}")
        scenario.controllers[letter] = _properties(
            entry.get("properties", {}), f"controllers.{letter}.properties"
        )
        scenario.controller_versions[letter] = _properties(
            entry.get("versions", {}), f"controllers.{letter}.versions"
        )
    scenario.controllers_summary = _properties(section.get("summary", {}), "controllers.summary")


def _configuration(entries):
    _expect(entries, list, "configuration")
    result = []
    for index, entry in enumerate(entries):
        where = f"configuration[{index}]"
        if isinstance(entry, str):
            if entry not in SECTIONS:
                raise ScenarioError(f"{where}: unknown section '{entry}' (known: {', '.join(SECTIONS)})")
            result.append(entry)
        else:
            _expect(entry, dict, where)
            _known_keys(entry, ("basetype", "name", "properties"), where)
            result.append(
                {
                    "basetype": str(entry.get("basetype", "")),
                    "name": str(entry.get("name", "")),
                    "properties": _properties(entry.get("properties", {}), where + ".properties"),
                }
            )
    return result


def drive_location(drive):
    return f"{drive.get('enclosure-id', '')}.{drive.get('slot', '')}"


class ArrayState:
    """The parts of a scenario that commands change, shared by every server of one array."""

    def __init__(self, scenario):
        self.scenario = scenario
        self._lock = threading.Lock()
        self._protocols = dict(scenario.protocols)
        self._drives = copy.deepcopy(scenario.drives)
        self._disk_groups = copy.deepcopy(scenario.disk_groups)
        self._protocol_listeners = []

    def on_protocols_changed(self, listener):
        """Calls listener() after every switch of a service."""
        self._protocol_listeners.append(listener)

    def protocols(self):
        with self._lock:
            return dict(self._protocols)

    def set_protocol(self, name, enabled):
        """Switches a service the array offers; False when it offers none of that name."""
        with self._lock:
            if name not in self._protocols:
                return False
            self._protocols[name] = "Enabled" if enabled else "Disabled"
        for listener in self._protocol_listeners:
            listener()
        return True

    def protocol_enabled(self, name):
        with self._lock:
            return self._protocols.get(name, "Disabled") != "Disabled"

    def drives(self):
        with self._lock:
            return copy.deepcopy(self._drives)

    def disk_groups(self):
        with self._lock:
            return copy.deepcopy(self._disk_groups)

    def set_disk_group_properties(self, key, properties):
        """Changes the disk-group whose name or serial number is key."""
        with self._lock:
            for group in self._disk_groups:
                if key in (group.get("name"), group.get("serial-number")):
                    group.update(properties)

    def set_drive_property(self, location, name, value):
        with self._lock:
            for drive in self._drives:
                if drive_location(drive) == location:
                    drive[name] = value
