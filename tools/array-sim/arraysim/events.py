"""Scenario events over time: what changes on the array after a number of code loads or seconds (a disk-group
that leaves its state, a drive that becomes LeftOver, a controller whose HTTPS refuses or hangs while it
restarts, a controller that forgets its sessions), and the outcome of each drive's code load."""

import threading
from dataclasses import dataclass, field

HTTPS_OUTAGES = ("refuse", "hang")
DRIVE_OUTCOMES = ("failed", "none", "corrupt", "refused")
SFTP_LOGINS = ("accept", "refuse")


class EventError(Exception):
    """An events section that cannot be used, with the place of the problem."""


@dataclass
class Event:
    codeloads: int = -1  # fires when this many code loads have ended (-1: not by code loads)
    sftp_logins: int = -1  # fires when this many SFTP log-ins have been answered (-1: not by log-ins)
    # fires this long after the array started, or after the counted code load, before the time scale
    seconds: float = -1.0
    disk_group: str = ""  # name or serial number of the disk-group to change
    drive: str = ""  # location (enclosure-id.slot) of the drive to change
    properties: dict = field(default_factory=dict)
    https: str = ""  # "refuse" or "hang"
    https_seconds: float = -1.0  # how long the outage lasts, before the time scale; -1: for good
    sftp_login: str = ""  # "accept" or "refuse" from now on
    drop_sessions: str = ""  # the address whose sessions are forgotten, as a restarted controller forgets them


def _number(value, where, kind=(int, float)):
    if isinstance(value, bool) or not isinstance(value, kind):
        raise EventError(f"{where}: expected a number")
    return value


def parse_events(value):
    """The events of a scenario's "events" list."""
    if not isinstance(value, list):
        raise EventError("events: expected a list")
    events = []
    for index, entry in enumerate(value):
        where = f"events[{index}]"
        if not isinstance(entry, dict):
            raise EventError(f"{where}: expected an object")
        unknown = set(entry) - {"after", "disk_group", "drive", "properties", "https", "for_seconds", "sftp_login",
                                "drop_sessions"}
        if unknown:
            raise EventError(f"{where}: unknown key(s) {', '.join(sorted(unknown))}")
        event = Event()
        after = entry.get("after")
        if not isinstance(after, dict) or not after or not set(after) <= {"codeloads", "sftp_logins", "seconds"} \
                or {"codeloads", "sftp_logins"} <= set(after):
            raise EventError(f"{where}.after: expected {{\"codeloads\": N}} or {{\"sftp_logins\": N}}, "
                             f"{{\"seconds\": S}} or both")
        if "codeloads" in after:
            event.codeloads = _number(after["codeloads"], where + ".after.codeloads", int)
        if "sftp_logins" in after:
            event.sftp_logins = _number(after["sftp_logins"], where + ".after.sftp_logins", int)
        if "seconds" in after:
            event.seconds = float(_number(after["seconds"], where + ".after.seconds"))
        event.disk_group = str(entry.get("disk_group", ""))
        event.drive = str(entry.get("drive", ""))
        properties = entry.get("properties", {})
        if not isinstance(properties, dict):
            raise EventError(f"{where}.properties: expected an object")
        event.properties = {name: str(text) for name, text in properties.items()}
        if (event.disk_group or event.drive) and not event.properties:
            raise EventError(f"{where}: a disk_group or drive event needs properties")
        if event.disk_group and event.drive:
            raise EventError(f"{where}: one of disk_group and drive")
        event.https = str(entry.get("https", ""))
        if event.https and event.https not in HTTPS_OUTAGES:
            raise EventError(f"{where}.https: expected refuse or hang")
        if "for_seconds" in entry:
            if not event.https:
                raise EventError(f"{where}.for_seconds: only for an https outage")
            event.https_seconds = float(_number(entry["for_seconds"], where + ".for_seconds"))
        event.sftp_login = str(entry.get("sftp_login", ""))
        if event.sftp_login and event.sftp_login not in SFTP_LOGINS:
            raise EventError(f"{where}.sftp_login: expected accept or refuse")
        if "drop_sessions" in entry:
            event.drop_sessions = entry["drop_sessions"]
            if not isinstance(event.drop_sessions, str) or not event.drop_sessions:
                raise EventError(f"{where}.drop_sessions: expected an address")
        if not (event.disk_group or event.drive or event.https or event.sftp_login or event.drop_sessions):
            raise EventError(f"{where}: nothing to change (disk_group, drive, https, sftp_login or drop_sessions)")
        events.append(event)
    return events


def parse_drive_outcomes(value):
    """The scenario's "drive_outcomes": drive location -> "failed" (the load ends with the fail code and
    the firmware stays), "none" (the load's lines stop without an end), "corrupt" (the file arrives damaged,
    so the bundle check refuses it), "refused" (the controller refuses to take the file: no write is
    opened), {"cut_after": N} (the upload's connection is cut after N bytes) or a RETURN_CODE (the load ends
    with it and the new firmware is in place)."""
    if not isinstance(value, dict):
        raise EventError("drive_outcomes: expected an object")
    expected = "expected failed, none, corrupt, refused, {\"cut_after\": N} or a return code"
    outcomes = {}
    for location, outcome in value.items():
        where = f"drive_outcomes.{location}"
        if isinstance(outcome, dict):
            cut = outcome.get("cut_after")
            if set(outcome) != {"cut_after"} or isinstance(cut, bool) or not isinstance(cut, int) or cut < 0:
                raise EventError(f"{where}: {expected}")
        elif isinstance(outcome, bool) or not isinstance(outcome, (int, str)):
            raise EventError(f"{where}: {expected}")
        elif isinstance(outcome, str) and outcome not in DRIVE_OUTCOMES:
            raise EventError(f"{where}: {expected}")
        outcomes[location] = outcome
    return outcomes


class ArrayEvents:
    """Runs a scenario's events against one array's state; the servers ask it about HTTPS outages."""

    def __init__(self, events, outcomes, state, time_scale, stopping, file_transfer=None, logins=None):
        self._events = list(events)
        self._outcomes = dict(outcomes)
        self._state = state
        self._time_scale = time_scale
        self._stopping = stopping
        self._file_transfer = file_transfer
        self._logins = logins
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._codeloads = 0
        self._sftp_logins = 0
        self._outage = ""
        self._outage_serial = 0
        self.fired = []

    def start(self):
        for event in self._events:
            if event.codeloads >= 0 or event.sftp_logins >= 0:
                continue
            if event.seconds == 0:
                # the array starts in this state: changed before it answers anything
                self._fire(event)
            elif event.seconds > 0:
                self._fire_later(event)

    def _fire_later(self, event):
        timer = threading.Timer(event.seconds * self._time_scale, self._fire, args=(event,))
        timer.daemon = True
        timer.start()

    # -- what the code-load engine calls

    def arrived(self, target, data):
        """The bytes of an upload as the controller sees them: a "corrupt" drive gets one byte flipped."""
        if self._outcomes.get(self._location(target)) != "corrupt" or not data:
            return data
        damaged = bytearray(data)
        damaged[len(damaged) // 2] ^= 0xFF
        return bytes(damaged)

    @staticmethod
    def _location(target):
        return target[5:].replace(":", ".") if target.startswith("disk:") else ""

    def write_refused(self, target):
        """True when the controller refuses to take a file for this target's drive."""
        return self._outcomes.get(self._location(target)) == "refused"

    def cut_after(self, target, default):
        """Bytes after which an upload to this target's drive is cut: its own outcome's, else default."""
        outcome = self._outcomes.get(self._location(target))
        return outcome["cut_after"] if isinstance(outcome, dict) else default

    def outcome(self, target, ending, good):
        """The ending of a drive's code load and whether its new firmware takes effect."""
        outcome = self._outcomes.get(self._location(target))
        # a transfer fault leaves a load that does take place as it is (a cut beyond the file's end)
        if not good or outcome in (None, "corrupt", "refused") or isinstance(outcome, dict):
            return ending, good
        if outcome == "failed":
            return None, False
        if outcome == "none":
            return "none", False
        return outcome, True

    def codeload_ended(self, target):
        with self._lock:
            self._codeloads += 1
            count = self._codeloads
        self._fire_counted(lambda event: event.codeloads == count)

    # -- what the SFTP server calls

    def sftp_login_answered(self):
        """An SFTP log-in was accepted or refused; events counted by log-ins apply from the next one."""
        with self._lock:
            self._sftp_logins += 1
            count = self._sftp_logins
        self._fire_counted(lambda event: event.sftp_logins == count)

    def _fire_counted(self, due):
        for event in self._events:
            if due(event):
                if event.seconds > 0:
                    self._fire_later(event)
                else:
                    self._fire(event)

    # -- what the HTTPS server calls

    def https_outage(self):
        with self._lock:
            return self._outage

    def wait_while_hanging(self):
        """Blocks while HTTPS hangs (until the outage ends or the array stops)."""
        with self._lock:
            while self._outage == "hang" and not self._stopping.is_set():
                self._changed.wait(0.1)

    # -- the events

    def _fire(self, event):
        if self._stopping.is_set():
            return
        if event.disk_group:
            self._state.set_disk_group_properties(event.disk_group, event.properties)
        if event.drive:
            for name, value in event.properties.items():
                self._state.set_drive_property(event.drive, name, value)
        if event.sftp_login and self._file_transfer is not None:
            self._file_transfer.sftp_login = event.sftp_login
        if event.drop_sessions and self._logins is not None:
            self._logins.drop(event.drop_sessions)
        if event.https:
            with self._lock:
                self._outage = event.https
                self._outage_serial += 1
                serial = self._outage_serial
                self._changed.notify_all()
            if event.https_seconds >= 0:
                timer = threading.Timer(event.https_seconds * self._time_scale, self._end_outage, args=(serial,))
                timer.daemon = True
                timer.start()
        with self._lock:
            self.fired.append(event)

    def _end_outage(self, serial):
        with self._lock:
            if serial == self._outage_serial:
                self._outage = ""
                self._changed.notify_all()
