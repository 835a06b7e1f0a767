#!/usr/bin/python3
"""Puts one file in place of another at the moment a third file is opened.

Usage: swaponopen.py WATCHED REPLACEMENT TARGET

Holds the first open of WATCHED (a fanotify permission event, so root is needed) until
REPLACEMENT has been renamed over TARGET, then lets the open go on. A program that checks TARGET
by its name, opens WATCHED and only then opens TARGET by its name again reads REPLACEMENT.
Prints "ready" once it watches and "swapped" once the open went on; ends then.
"""
import ctypes
import os
import struct
import sys

FAN_CLASS_CONTENT = 0x04
FAN_CLOEXEC = 0x01
FAN_MARK_ADD = 0x01
FAN_OPEN_PERM = 0x10000
FAN_ALLOW = 0x01
AT_FDCWD = -100
# struct fanotify_event_metadata: event_len, vers, reserved, metadata_len, mask, fd, pid.
EVENT = struct.Struct('=IBBHQii')


def main():
    watched, replacement, target = sys.argv[1:4]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                   ctypes.c_char_p]
    notify = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
    if notify < 0 or libc.fanotify_mark(notify, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                                        os.fsencode(watched)) != 0:
        print('fanotify: ' + os.strerror(ctypes.get_errno()), flush=True)
        return 1
    print('ready', flush=True)
    data = os.read(notify, 4096)
    _, _, _, _, _, opened, _ = EVENT.unpack_from(data)
    os.rename(replacement, target)
    os.write(notify, struct.pack('=iI', opened, FAN_ALLOW))
    os.close(opened)
    print('swapped', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
