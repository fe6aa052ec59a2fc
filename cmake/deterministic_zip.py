#!/usr/bin/env python3
"""Writes a zip again with its entries in name order, each with the same time, the
same owner-free permissions and the same compression, so that two builds of one
commit give the same zip byte for byte. The time is SOURCE_DATE_EPOCH when set, else
the time of the commit the sources are checked out at, else the earliest a zip holds.
Usage: deterministic_zip.py SOURCE_DIR ZIP..."""
import os
import subprocess
import sys
import time
import zipfile

EARLIEST_ZIP_TIME = 315532800  # 1980-01-01 00:00:00 UTC
FILE_MODE = 0o100644
FOLDER_MODE = 0o040755
MSDOS_DIRECTORY = 0x10
UNIX = 3


def source_epoch(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    commit = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if commit.returncode == 0 and commit.stdout.strip():
        return int(commit.stdout.strip())
    return EARLIEST_ZIP_TIME


def entry_info(name, date_time):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = UNIX
    if name.endswith("/"):
        info.external_attr = (FOLDER_MODE << 16) | MSDOS_DIRECTORY
        info.compress_type = zipfile.ZIP_STORED
    else:
        info.external_attr = FILE_MODE << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def rewrite(path, date_time):
    with zipfile.ZipFile(path) as old:
        members = [(entry.filename, old.read(entry)) for entry in old.infolist()]
    members.sort()
    written = path + ".deterministic"
    with zipfile.ZipFile(written, "w") as new:
        for name, data in members:
            new.writestr(entry_info(name, date_time), data, compresslevel=9)
    os.replace(written, path)


def main():
    epoch = max(source_epoch(sys.argv[1]), EARLIEST_ZIP_TIME)
    date_time = time.gmtime(epoch)[:6]
    for path in sys.argv[2:]:
        rewrite(path, date_time)


main()
