"""The array's command line: turns one command into its answer, whatever transport carried it."""

import shlex

from .answers import failure, success
from .scenario import drive_location

UNRECOGNIZED = -1
BAD_PARAMETER = -2
NOT_FOUND = -3

CLI_OPTIONS = {"api", "api-embed", "console", "ipa", "json", "wbi", "xml"}
CLI_SETTINGS = {"base", "brief", "locale", "management-mode", "pager", "precision", "temperature-scale",
                "timeout", "units"}


class CommandLine:
    """Answers commands from the array's state; one instance serves every session and transport."""

    def __init__(self, state):
        self._state = state
        self._scenario = state.scenario
        self._handlers = {
            ("set", "cli-parameters"): self._set_cli_parameters,
            ("show", "system"): self._show_system,
            ("show", "users"): self._show_users,
            ("whoami",): self._whoami,
            ("show", "ldap-parameters"): self._show_ldap_parameters,
            ("show", "user-groups"): self._show_user_groups,
            ("show", "configuration"): self._show_configuration,
            ("show", "protocols"): self._show_protocols,
            ("set", "protocols"): self._set_protocols,
            ("show", "advanced-settings"): self._show_advanced_settings,
            ("show", "vdisks"): self._show_vdisks,
            ("show", "disk-groups"): self._show_disk_groups,
            ("show", "disks"): self._show_disks,
        }

    def run(self, command, session):
        """The answer to a command line such as 'show disks 1.5' from a logged-in session."""
        try:
            words = shlex.split(command)
        except ValueError:
            return failure(command, BAD_PARAMETER, "Unbalanced quotes in the command.")
        if any(" ".join(words[: len(c.split())]) == c for c in self._scenario.unsupported):
            return failure(command, UNRECOGNIZED, "Unrecognized command.")
        for length in (2, 1):
            handler = self._handlers.get(tuple(words[:length]))
            if handler is not None and len(words) >= length:
                return handler(command, words[length:], session)
        return failure(command, UNRECOGNIZED, "Unrecognized command.")

    # cli-parameters

    def _set_cli_parameters(self, command, args, session):
        index = 0
        while index < len(args):
            word = args[index]
            if word in CLI_OPTIONS:
                index += 1
            elif word in CLI_SETTINGS and index + 1 < len(args):
                index += 2
            else:
                return failure(command, BAD_PARAMETER, f"Invalid parameter: {word}")
        if not args:
            return failure(command, BAD_PARAMETER, "A parameter is required.")
        return success(command)

    # system, users and access

    def _show_system(self, command, args, session):
        return success(command).add("system", "system-information", self._scenario.system)

    def _show_users(self, command, args, session):
        users = {name: user.properties for name, user in self._scenario.users.items()}
        return _named_objects(command, args, users, "user", ("users", "user", "username"))

    def _whoami(self, command, args, session):
        if session.directory:
            user_type, group = "LDAP", self._scenario.directory_users[session.user].group
        else:
            user_type, group = "Local", ""
        return success(command).add(
            "logon-user-details",
            "logon-user-detail",
            {"logon-user": session.user, "logon-usergroup": group, "logon-user-type": user_type},
        )

    def _show_ldap_parameters(self, command, args, session):
        return success(command).add("ldap-parameters", "ldap-parameters", self._scenario.ldap_parameters)

    def _show_user_groups(self, command, args, session):
        return _named_objects(command, args, self._scenario.user_groups, "user group",
                              ("usergroups", "usergroup", "usergroup-name"))

    # services

    def _show_protocols(self, command, args, session):
        return success(command).add(
            "security-communications-protocols", "protocols", self._state.protocols()
        )

    def _set_protocols(self, command, args, session):
        if not args or len(args) % 2:
            return failure(command, BAD_PARAMETER, "Each service needs enabled or disabled.")
        changes = []
        for name, setting in zip(args[0::2], args[1::2]):
            setting = setting.lower()
            if setting not in ("enabled", "disabled", "on", "off"):
                return failure(command, BAD_PARAMETER, f"Invalid setting for {name}: {setting}")
            if name not in self._state.protocols():
                return failure(command, BAD_PARAMETER, f"Invalid service: {name}")
            changes.append((name, setting in ("enabled", "on")))
        for name, enabled in changes:
            self._state.set_protocol(name, enabled)
        return success(command)

    def _show_advanced_settings(self, command, args, session):
        return success(command).add(
            "advanced-settings-table", "advanced-settings-table", self._scenario.advanced_settings
        )

    # storage

    def _disk_groups(self, answer, listing, names):
        if listing == "vdisks":
            basetype, name = "virtual-disks", "virtual-disk"
        else:
            basetype, name = "disk-groups", "disk-group"
        for group in self._state.disk_groups():
            if not names or group.get("name") in names or group.get("serial-number") in names:
                answer.add(basetype, name, group)
        return answer

    def _show_listing(self, listing, command, args):
        if listing not in self._scenario.listings:
            return failure(command, UNRECOGNIZED, "Unrecognized command.")
        return self._disk_groups(success(command), listing, set(args))

    def _show_vdisks(self, command, args, session):
        return self._show_listing("vdisks", command, args)

    def _show_disk_groups(self, command, args, session):
        return self._show_listing("disk-groups", command, args)

    def _show_disks(self, command, args, session):
        wanted = set()
        for arg in args:
            wanted.update(part for part in arg.split(",") if part)
        drives = self._state.drives()
        if wanted and wanted != {"all"}:
            drives = [d for d in drives if drive_location(d) in wanted or d.get("durable-id") in wanted]
            if not drives:
                return failure(command, NOT_FOUND, f"The disk {' '.join(args)} was not found.")
        answer = success(command)
        for drive in drives:
            answer.add("drives", "drive", drive)
        return answer

    def _show_configuration(self, command, args, session):
        scenario = self._scenario
        answer = success(command)
        fixed = {
            "system-information": ("system", scenario.system),
            "system-redundancy": ("redundancy", scenario.redundancy),
            "controller-a": ("controllers", scenario.controllers["A"]),
            "controller-a-versions": ("versions", scenario.controller_versions["A"]),
            "controller-b": ("controllers", scenario.controllers["B"]),
            "controller-b-versions": ("versions", scenario.controller_versions["B"]),
        }
        for entry in scenario.configuration:
            if isinstance(entry, dict):
                answer.add(entry["basetype"], entry["name"], entry["properties"])
            elif entry in fixed:
                basetype, properties = fixed[entry]
                answer.add(basetype, entry, properties)
            elif entry == "controllers":
                if scenario.controllers_summary:
                    answer.add("controllers", "controllers", scenario.controllers_summary)
            elif entry == "drives":
                for drive in self._state.drives():
                    answer.add("drives", "drive", drive)
            elif entry in scenario.listings:
                self._disk_groups(answer, entry, set())
        return answer


def _named_objects(command, names, known, what, shape):
    """One object per name asked for (every known one when none is), or a failure for an unknown name;
    shape is the objects' basetype, name and the property that carries the name."""
    basetype, name_attribute, name_property = shape
    answer = success(command)
    for name in names or list(known):
        if name not in known:
            return failure(command, NOT_FOUND, f"The {what} {name} was not found.")
        properties = {name_property: name}
        properties.update(known[name])
        answer.add(basetype, name_attribute, properties)
    return answer
