"""Serving a written page on the loopback address with the standard
library's HTTP server, for browsers or set-ups that will not run a page's
scripts from the file system."""
from __future__ import annotations

import functools
import signal
import http.server
import sys
from pathlib import Path

HOST = "127.0.0.1"


class ServeError(Exception):
    """The server cannot start; the message says why."""


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format: str, *args) -> None:  # noqa: A002 (the base class's name)
        pass


def make_server(folder: Path, port: int) -> http.server.ThreadingHTTPServer:
    handler = functools.partial(_Quiet, directory=str(folder))
    try:
        return http.server.ThreadingHTTPServer((HOST, port), handler)
    except OSError as error:
        raise ServeError(f"cannot serve on {HOST}:{port}: {error.strerror or error}"
                         + (" (give another port with --serve PORT, or 0 for any free one)"
                            if port else "")) from None


def _interrupt(signum: int, frame: object) -> None:
    raise KeyboardInterrupt


def serve(folder: Path, port: int) -> None:
    """Serves until interrupted (Ctrl-C or SIGTERM)."""
    server = make_server(folder, port)
    signal.signal(signal.SIGTERM, _interrupt)
    print(f"serving {folder} at http://{HOST}:{server.server_address[1]}/index.html "
          "(Ctrl-C to stop)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        print("stopped", file=sys.stderr)
    finally:
        server.server_close()
