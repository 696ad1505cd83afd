"""Log-in forms of the array's API (hashed, comma and Basic) and the sessions they open."""

import base64
import binascii
import hashlib
import secrets
import threading
from dataclasses import dataclass


@dataclass(frozen=True)
class Session:
    key: str
    user: str
    directory: bool  # a directory (LDAP) user rather than a local one
    form: str


def _decode_base64(text):
    try:
        return base64.b64decode(text, validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError, ValueError):
        return None


class Logins:
    """Checks credentials against the scenario's users and keeps the session keys handed out, one table per
    address: each controller knows only the sessions it opened."""

    def __init__(self, scenario):
        self._scenario = scenario
        self._sessions = {}
        self._lock = threading.Lock()

    def _open(self, address, user, directory, form):
        session = Session(secrets.token_hex(16), user, directory, form)
        with self._lock:
            self._sessions.setdefault(address, {})[session.key] = session
        return session

    def _directory_enabled(self):
        return self._scenario.ldap_parameters.get("ldap-protocol", "Disabled").lower() != "disabled"

    def _match_plain(self, address, text, separator, form):
        """A user whose name, separator and password give the text, or None."""
        for name, user in self._scenario.users.items():
            if text == f"{name}{separator}{user.password}":
                return self._open(address, name, False, form)
        if self._directory_enabled():
            for name, user in self._scenario.directory_users.items():
                if text == f"{name}{separator}{user.password}":
                    return self._open(address, name, True, form)
        return None

    def login(self, address, credential, authorization):
        """Tries the credential of a log-in path, or the Authorization header when the path has none, on
        the controller at address.

        Returns the session, or None when no enabled form matches a user.
        """
        forms = self._scenario.https.login_forms
        if credential:
            if "hashed" in forms:
                wanted = credential.lower()
                for name, user in self._scenario.users.items():
                    digest = hashlib.md5(f"{name}_{user.password}".encode("utf-8")).hexdigest()
                    if secrets.compare_digest(digest, wanted):
                        return self._open(address, name, False, "hashed")
            if "comma" in forms:
                text = _decode_base64(credential)
                if text is not None:
                    return self._match_plain(address, text, ",", "comma")
            return None
        if "basic" in forms and authorization:
            scheme, _, value = authorization.strip().partition(" ")
            if scheme.lower() == "basic":
                text = _decode_base64(value.strip())
                if text is not None:
                    return self._match_plain(address, text, ":", "basic")
        return None

    def session(self, address, key):
        """The session that the controller at address opened with this key, or None."""
        with self._lock:
            return self._sessions.get(address, {}).get(key)

    def drop(self, address):
        """Forgets every session the controller at address opened: their keys are invalid from now on."""
        with self._lock:
            self._sessions.pop(address, None)

    def file_transfer_user(self, name, password):
        """True when SFTP/FTP accept the user: a local user with FTP access, or a directory user whose
        group has it (while directory log-ins are enabled)."""
        user = self._scenario.users.get(name)
        if user is not None:
            return secrets.compare_digest(user.password.encode(), password.encode()) and \
                user.properties.get("interface-access-ftp", "") != ""
        directory_user = self._scenario.directory_users.get(name)
        if directory_user is not None and self._directory_enabled():
            group = self._scenario.user_groups.get(directory_user.group, {})
            return secrets.compare_digest(directory_user.password.encode(), password.encode()) and \
                group.get("interface-access-ftp", "") != ""
        return False
