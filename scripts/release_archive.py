"""Writes a release archive whose bytes depend only on the files put in it.

Usage: release_archive.py ARCHIVE FOLDER FILE...

ARCHIVE ends in .zip or .tar.gz. Each FILE goes in under FOLDER/ by its base
name, in the order given, with the time SOURCE_DATE_EPOCH (the commit's),
mode 755 when this system lets it run and 644 otherwise, and owner and group
0 without names: nothing of the machine, the clone or the clock that made it.
"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def members(folder, files):
    for path in files:
        with open(path, "rb") as handle:
            data = handle.read()
        mode = 0o755 if os.access(path, os.X_OK) else 0o644
        yield f"{folder}/{os.path.basename(path)}", data, mode


def write_zip(archive, folder, files, epoch):
    with zipfile.ZipFile(archive, "w") as out:
        for name, data, mode in members(folder, files):
            info = zipfile.ZipInfo(name, date_time=time.gmtime(epoch)[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below counts
            info.external_attr = (0o100000 | mode) << 16
            out.writestr(info, data)


def write_tar_gz(archive, folder, files, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as out:
        entries = [(folder, None, 0o755)] + list(members(folder, files))
        for name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.mode = mode
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if data is None:
                info.type = tarfile.DIRTYPE
                out.addfile(info)
            else:
                info.size = len(data)
                out.addfile(info, io.BytesIO(data))
    # No file name and no time in the gzip header, as gzip -n writes it.
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0) as out:
        out.write(raw.getvalue())
    with open(archive, "wb") as handle:
        handle.write(packed.getvalue())


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    archive, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    if archive.endswith(".zip"):
        write_zip(archive, folder, files, epoch)
    elif archive.endswith(".tar.gz"):
        write_tar_gz(archive, folder, files, epoch)
    else:
        sys.exit(f"{archive}: neither .zip nor .tar.gz")


if __name__ == "__main__":
    main()
