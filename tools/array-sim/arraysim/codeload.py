"""The controller's code load: what an upload starts, the progress documents it writes over time and
what a good drive bundle changes on the array. Both file servers feed it and serve its documents."""

import os
import re
import threading
from xml.sax.saxutils import escape

from .bundle_check import BundleError, check_bundle

# The return code of a load that went well; the others end a load that failed.
SUCCESS_CODE = 8
PROGRESS_NAMES = {"progress:xml": None, "progress:a:xml": "A", "progress:b:xml": "B"}
CONTROLLER_TARGETS = ("flash", "flash:sys", "flash:sys:all")
_DISK_TARGET = re.compile(r"disk:(\d+):(\d+)$")


def is_target(name):
    """True for the remote names the controller accepts a write to."""
    return name in CONTROLLER_TARGETS or _DISK_TARGET.match(name) is not None


class CodeLoadEngine:
    """Owns the folder the file servers share: uploads land in it, progress documents are kept in it."""

    def __init__(self, state, settings, folder, time_scale, request_log, stopping):
        self.state = state
        self.settings = settings
        self.folder = folder
        self.time_scale = time_scale
        self.request_log = request_log
        self.stopping = stopping
        self._lock = threading.Lock()
        self._generation = 0
        self._lines = []
        self._emptied = False
        self.loads = 0
        # the scenario's events (per-drive outcomes, what follows a load); set by the simulator
        self.events = None
        if settings.stale:
            self._lines = [f"Code load started: {settings.stale_target}", "Loading firmware",
                           f"Code load complete RETURN_CODE: {settings.stale_code}"]
        self._write_documents()

    def upload_path(self, name):
        return os.path.join(self.folder, name.replace("/", "_"))

    def document_path(self, name):
        return os.path.join(self.folder, name)

    # -- what the servers call

    def accepted(self):
        """A new image's upload was accepted: the controller has begun a new transfer and an earlier load,
        ended or not, writes no more. It reports no code load until that image's load writes its first line,
        or, with codeload.begin_ms, keeps the last report until then."""
        if self.settings.stale:
            return  # the document stays the earlier one's
        with self._lock:
            self._generation += 1
            if self.settings.begin_ms is None:
                self._report_no_load()

    def write_refused(self, target):
        """True when the controller refuses to take an image for this target (a drive's "refused" outcome)."""
        return self.events is not None and self.events.write_refused(target)

    def cut_after(self, target, file_transfer):
        """Bytes after which an upload to this target has its connection cut (-1: never): the drive's own
        {"cut_after": N} outcome, else file_transfer.cut_after."""
        default = file_transfer.cut_after
        return default if self.events is None else self.events.cut_after(target, default)

    def accept_delay(self, file_transfer):
        """Seconds a server holds back its answer to an upload's open for writing (SFTP) or STOR (FTP): a
        controller may take its time to accept a new image."""
        return file_transfer.accept_ms / 1000.0 * self.time_scale

    def received(self, protocol, user, target, path, complete, on_end=None):
        """An upload ended: complete when every byte arrived. A complete one starts a code load.
        on_end(succeeded, return_code, lines) is called from the load's thread when the load reports its
        end (never for the endings "none" and "emptied", nor for a stale document)."""
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if not complete:
            self.request_log.upload(protocol, user, target, size, "cut")
            return
        outcome, record = self._check(target, path)
        self.request_log.upload(protocol, user, target, size, outcome)
        with self._lock:
            self._generation += 1
            generation = self._generation
            self.loads += 1
        if self.settings.stale:
            return  # the controller never reports this load: the document stays the earlier one's
        threading.Thread(target=self._run, args=(generation, target, size, outcome, record, on_end),
                         name="codeload", daemon=True).start()

    # -- the load

    def _check(self, target, path):
        """'checked' with the model record, or 'rejected: why' with None."""
        if target in CONTROLLER_TARGETS:
            return "checked", None
        try:
            with open(path, "rb") as handle:
                data = handle.read()
            if self.events is not None:
                data = self.events.arrived(target, data)
            record = check_bundle(data)
        except BundleError as error:
            return f"rejected: {error}", None
        enclosure, slot = _DISK_TARGET.match(target).groups()
        drive = next((d for d in self.state.drives()
                      if d.get("enclosure-id") == enclosure and d.get("slot") == slot), None)
        if drive is None:
            return f"rejected: no drive at {enclosure}.{slot}", None
        if drive.get("model", "").strip() != record["model"] or \
                drive.get("vendor", "").strip().upper() != record["vendor"].upper():
            return f"rejected: bundle for {record['vendor']} {record['model']}", None
        return "checked", record

    def _run(self, generation, target, size, outcome, record, on_end=None):
        settings = self.settings
        steps = [f"Code load started: {target}", f"Image received: {size} bytes"]
        good = outcome == "checked"
        if target.startswith("disk:"):
            steps.append("Checking the drive bundle")
            steps.append(f"Loading firmware {record['revision']} to drive {target[5:]}" if good
                         else f"Bundle check failed ({outcome[10:]})")
        else:
            steps.append("Loading controller firmware")
        steps.extend(settings.extra_lines)
        ending = settings.ending if good else settings.fail_code
        applied = good
        if self.events is not None:
            ending, applied = self.events.outcome(target, ending, good)
            ending = settings.fail_code if ending is None else ending
        # a controller that keeps the last report checks the image first: the load begins that much later
        if settings.begin_ms is not None and not self._pause(settings.begin_ms):
            return
        for index, text in enumerate(steps):
            if not self._add_line(generation, text, first=index == 0):
                return
            if not self._pause(settings.line_ms):
                return
        if isinstance(ending, int):
            def apply():
                if applied and record is not None:
                    self.state.set_drive_property(target[5:].replace(":", "."), "revision", record["revision"])

            # a load cut off by a new image, in its last pause too, leaves the drive as it was
            text = settings.end_text or f"Code load complete RETURN_CODE: {ending}"
            if not self._add_line(generation, text, effect=apply):
                return
            if on_end is not None:
                on_end(good and ending == SUCCESS_CODE, ending, steps)
        elif ending == "emptied":
            with self._lock:
                if generation == self._generation:
                    self._emptied = True
                    self._write_documents()
        # "none": the lines stop without an end
        if self.events is not None:
            self.events.codeload_ended(target)

    def _pause(self, ms):
        return not self.stopping.wait(ms / 1000.0 * self.time_scale)

    def _add_line(self, generation, text, first=False, effect=None):
        """Writes the line while the load is the current one, after effect(); False once it was cut off."""
        with self._lock:
            if generation != self._generation:
                return False
            if effect is not None:
                effect()
            if first:
                self._lines = []
                self._emptied = False
            self._lines.append(text)
            self._write_documents()
            return True

    # -- the documents

    def _report_no_load(self):
        """The documents report no code load until the next one writes its first line (the lock held)."""
        self._lines = []
        self._emptied = False
        self._write_documents()

    def _document(self, controller):
        settings = self.settings
        if settings.document == "malformed" and self._lines:
            return "<?xml version=\"1.0\"?>\n<RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\"><PROPERTY name=\"line1\">" \
                   "Code load started</PROP"
        lines = [] if self._emptied else self._lines
        body = []
        for number, text in enumerate(lines, 1):
            name = settings.line_name if settings.line_name == "lines" else f"{settings.line_name}{number}"
            body.append(f"    <PROPERTY name=\"{escape(name)}\" type=\"string\">{escape(text)}</PROPERTY>")
        controller_text = controller or settings.controller
        return (
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            f"<RESPONSE VERSION=\"L100\" CONTROLLER=\"{escape(controller_text)}\" "
            f"ACTIVITY=\"{escape(settings.activity)}\">\n"
            "  <OBJECT basetype=\"codeload-progress\" name=\"progress\" oid=\"1\">\n"
            + "".join(line + "\n" for line in body)
            + "  </OBJECT>\n</RESPONSE>\n"
        )

    def _write_documents(self):
        for name, controller in PROGRESS_NAMES.items():
            path = self.document_path(name)
            with open(path + ".new", "w", encoding="utf-8") as handle:
                handle.write(self._document(controller))
            os.replace(path + ".new", path)
