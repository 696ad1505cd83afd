"""What the array's servers share: a threading TCP server on one loopback address, run on a thread."""

import socketserver
import sys
import threading


class ThreadingServer(socketserver.ThreadingTCPServer):
    """Reports a peer that went away as one line on stderr; anything else as the base class does."""

    allow_reuse_address = True
    daemon_threads = True
    block_on_close = False
    label = "server"
    peer_errors = (ConnectionError, TimeoutError)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, self.peer_errors):
            print(f"array-sim: {self.label} {self.server_address[0]}: {type(error).__name__}: {error}",
                  file=sys.stderr, flush=True)
        else:
            super().handle_error(request, client_address)


class ServerThread:
    """Binds the server at start(), serves it on a thread of its own, and closes it at stop()."""

    def __init__(self, server, name):
        self._server = server
        self._name = name
        self._thread = None

    def start(self):
        try:
            self._server.server_bind()
            self._server.server_activate()
        except OSError:
            self._server.server_close()
            raise
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name=self._name, daemon=True)
        self._thread.start()

    def stop(self):
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join()
            self._thread = None
        self._server.server_close()
