#!/usr/bin/env python3
"""A read-only FUSE file system that shows the files of SOURCE at MOUNTPOINT
as a file system may serve them: a file whose name begins with "partial" is
read at most ten bytes a call, one whose name begins with "interrupted" fails
every read with EINTR, one whose name begins with "stuck" is read only once
the file SOURCE/release exists (a hung server, until then, or for
STUCK_AT_MOST seconds), and one whose
name begins with "slow" takes SLOW seconds a read, one such read at a time (a
slow disk). Folders are listed in the order of their names. Mounted with
direct_io, so that each read reaches this program, and allow_other, so that
the ordinary user may read it.

usage: fuse_levels.py SOURCE MOUNTPOINT (stays in the foreground)
"""

import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

PART = 10
SLOW = 0.01
RELEASE_POLL = 0.05
# A reader stopped while it waits for a read is gone only once the read is
# answered: answered at last, a test that fails ends.
STUCK_AT_MOST = 25


class Levels(Operations):
    def __init__(self, source):
        self.source = source
        self.disk = threading.Lock()

    def _path(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            info = os.lstat(self._path(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        keys = ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid",
                "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(info, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + sorted(os.listdir(self._path(path)))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        name = os.path.basename(path)
        if name.startswith("interrupted"):
            raise FuseOSError(errno.EINTR)
        if name.startswith("partial"):
            size = min(size, PART)
        if name.startswith("stuck"):
            given_up = time.monotonic() + STUCK_AT_MOST
            while (not os.path.exists(os.path.join(self.source, "release"))
                   and time.monotonic() < given_up):
                time.sleep(RELEASE_POLL)
        if name.startswith("slow"):
            with self.disk:
                time.sleep(SLOW)
        with open(self._path(path), "rb") as file:
            file.seek(offset)
            return file.read(size)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    FUSE(Levels(sys.argv[1]), sys.argv[2], foreground=True, ro=True,
         direct_io=True, allow_other=True)


if __name__ == "__main__":
    main()
