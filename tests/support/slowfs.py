#!/usr/bin/python3
# A FUSE file system that answers everything at once but the question how large it is (statfs),
# which it answers only after the given seconds: a mount as slow as a dead network share.
# Usage: slowfs.py MOUNTPOINT SECONDS
import errno
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's name of the module
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class Slow(Operations):
    def __init__(self, seconds):
        self.seconds = seconds

    def getattr(self, path, fh=None):
        if path != "/":
            raise FuseOSError(errno.ENOENT)
        now = time.time()
        return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now, "st_ctime": now}

    def readdir(self, path, fh):
        return [".", ".."]

    def statfs(self, path):
        time.sleep(self.seconds)
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1024, "f_bfree": 512, "f_bavail": 512,
                "f_files": 100, "f_ffree": 50, "f_namemax": 255}


if __name__ == "__main__":
    FUSE(Slow(float(sys.argv[2])), sys.argv[1], foreground=True, nothreads=False, fsname="kvslowfs")
