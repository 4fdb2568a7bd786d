#!/usr/bin/python3
"""The update server of the tray tests: an FTP server on 127.0.0.1 that serves one folder to one
read-only user.

    ftp_server.py ROOT LOGIN_FOLDER USER PASSWORD LOG [SLOW_NAME]

After login the client is moved into ROOT/LOGIN_FOLDER, so that a path meant relative to the
login folder and sent as absolute (or the reverse) names a file that is not there. The port
is printed on the first line of standard output. Logins, failed logins and every RETR go to
LOG, one per line (never a password). A file whose name ends in ".stall" opens its data
connection and then sends nothing for 60 seconds; so does a file beside which a file of its name
followed by ".stall" lies. A file beside which a file of its name followed by ".drop" lies sends
its first half, then the session drops its data and control connections without a word. Files
named SLOW_NAME (any folder) are sent one byte every 0.2 seconds. The server ends when its standard input closes, or after 120 seconds.
"""
import logging
import os
import select
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

LIFETIME = 120


class StalledFile:
    """A file that keeps its reader waiting (each session has a thread of its own)."""

    def __init__(self, name):
        self.name = name
        self.closed = False

    def read(self, size=-1):
        time.sleep(60)
        return b""

    def close(self):
        self.closed = True


class ThrottledFile:
    """A file that trickles out, so that its transfer stays busy for a long while."""

    def __init__(self, inner):
        self.inner = inner
        self.name = inner.name
        self.closed = False

    def read(self, size=-1):
        time.sleep(0.2)
        return self.inner.read(1)

    def close(self):
        self.closed = True
        self.inner.close()


class DroppedFile:
    """A file whose session goes away in the middle of it, as a server that crashes or a link
    that breaks."""

    def __init__(self, inner, session):
        self.inner = inner
        self.name = inner.name
        self.session = session
        self.closed = False
        self.half = max(1, os.fstat(inner.fileno()).st_size // 2)
        self.sent = False

    def read(self, size=-1):
        if not self.sent:
            self.sent = True
            return self.inner.read(self.half)
        # Lets the first half reach the client before both connections go.
        time.sleep(0.2)
        for channel in (self.session.data_channel, self.session):
            if channel is not None and channel.socket is not None:
                try:
                    channel.socket.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        return b""

    def close(self):
        self.closed = True
        self.inner.close()


SLOW_NAME = sys.argv[6] if len(sys.argv) > 6 else None


class FileSystem(AbstractedFS):
    def open(self, filename, mode):
        if filename.endswith(".stall") or os.path.exists(filename + ".stall"):
            return StalledFile(filename)
        if os.path.exists(filename + ".drop"):
            return DroppedFile(super().open(filename, mode), self.cmd_channel)
        if SLOW_NAME is not None and os.path.basename(filename) == SLOW_NAME:
            return ThrottledFile(super().open(filename, mode))
        return super().open(filename, mode)


def main():
    root, login_folder, user, password, log_path = sys.argv[1:6]
    log_lock = threading.Lock()

    def log(line):
        with log_lock, open(log_path, "a") as log_file:
            log_file.write(line + "\n")

    class Handler(FTPHandler):
        def on_login(self, username):
            log("LOGIN " + username)
            self.fs.cwd = "/" + login_folder

        def on_login_failed(self, username, password):
            log("LOGIN FAILED " + username)

        def ftp_RETR(self, file):
            log("RETR " + self.fs.fs2ftp(file))
            return super().ftp_RETR(file)

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = FileSystem
    Handler.banner = "test server ready"
    # A refused login is answered at once: the tests try wrong passwords on purpose.
    Handler.auth_failed_timeout = 0
    # pyftpdlib logs every command to standard output unless its logger has a handler.
    logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
    logging.getLogger("pyftpdlib").propagate = False

    server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)
    threading.Thread(target=server.serve_forever, kwargs={"handle_exit": False},
                     daemon=True).start()

    deadline = time.monotonic() + LIFETIME
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([sys.stdin], [], [], left)
        if ready and not os.read(sys.stdin.fileno(), 4096):
            break
    os._exit(0)


if __name__ == "__main__":
    main()
