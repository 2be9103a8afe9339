"""Loopback FTP server for the updater tests.

Serves DIR to one user on 127.0.0.1, prints "PORT <n>" once it listens and runs until
killed. Files named with --truncate are cut off after half their bytes (the transfer ends
as if complete); files named with --abort break off after half their bytes with an error;
files named with --slow trickle out at about 80 KB a second. --flood-root N adds N lines
naming files that do not exist to every listing of the root. --reply-delay S holds every
command S seconds before it is carried out and answered.

Only warnings and errors are logged: pyftpdlib's default logs a line for every CWD, and
a walk of a deep tree sends hundreds of them.
"""
import argparse
import logging
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


class CutReader:
    def __init__(self, f, limit, fail):
        self._f = f
        self._left = limit
        self._fail = fail
        self.name = f.name
        self.closed = False

    def read(self, n=-1):
        if self._left <= 0:
            if self._fail:
                raise OSError("transfer broken off by the test server")
            return b""
        if n < 0 or n > self._left:
            n = self._left
        data = self._f.read(n)
        self._left -= len(data)
        return data

    def seek(self, *args):
        return self._f.seek(*args)

    def close(self):
        self.closed = True
        self._f.close()


class SlowReader(CutReader):
    def __init__(self, f):
        super().__init__(f, 0, False)

    def read(self, n=-1):
        time.sleep(0.1)
        return self._f.read(8192)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--truncate", action="append", default=[])
    p.add_argument("--abort", action="append", default=[])
    p.add_argument("--slow", action="append", default=[])
    p.add_argument("--flood-root", type=int, default=0)
    p.add_argument("--reply-delay", type=float, default=0.0)
    a = p.parse_args()

    class FS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            base = filename.rsplit("/", 1)[-1]
            if "r" in mode and (base in a.truncate or base in a.abort):
                size = self.getsize(filename)
                return CutReader(f, size // 2, base in a.abort)
            if "r" in mode and base in a.slow:
                return SlowReader(f)
            return f

        def format_list(self, basedir, listing, ignore_err=True):
            yield from super().format_list(basedir, listing, ignore_err)
            if a.flood_root and self.fs2ftp(basedir) == "/":
                for i in range(a.flood_root):
                    yield ("-rw-r--r--   1 owner    group          10 Jan 01 00:00 flood%07d\r\n" % i).encode()

    class Handler(FTPHandler):
        def process_command(self, cmd, *args, **kwargs):
            if a.reply_delay > 0:
                time.sleep(a.reply_delay)
            return super().process_command(cmd, *args, **kwargs)

    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.dir, perm="elr")
    handler = Handler
    handler.authorizer = auth
    handler.abstracted_fs = FS
    handler.use_sendfile = False
    handler.passive_ports = None
    config_logging(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", a.port), handler)
    print("PORT %d" % server.address[1], flush=True)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
