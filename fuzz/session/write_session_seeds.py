#!/usr/bin/env python3
# Writes the checked-in seeds of the session fuzz targets:
#   fuzz/session/write_session_seeds.py
# Viewer seeds wrap the tile decoder's seeds (fuzz/codec/tile_decode/corpus) in
# MsgScreenFrame messages behind a grant; host seeds are request, keep-alives,
# acknowledgements and input events in both access levels; invitation seeds are
# pasted texts, accepted and refused.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
codec_seeds = os.path.join(here, "..", "codec", "tile_decode", "corpus")


def record(message):
    return struct.pack("<H", len(message)) + message


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def viewer_seeds():
    directory = os.path.join(here, "viewer_messages", "corpus")
    grant = record(bytes([2, 1]))
    write(directory, "grant_view_only", record(bytes([2, 0])))
    write(directory, "grant_then_keep_alives", grant + record(bytes([7])) * 3)
    write(directory, "grant_level_two", record(bytes([2, 2])))
    write(directory, "short_message", grant + record(bytes([3, 1, 0, 1])))
    for name in sorted(os.listdir(codec_seeds)):
        with open(os.path.join(codec_seeds, name), "rb") as seed:
            frame = bytes([3]) + seed.read()
        if len(frame) < 5 or len(frame) > 0xFFFF:
            continue
        write(directory, "frame_" + name, grant + record(frame) + record(bytes([7])) + record(frame))


def event(kind, action, x, y, value):
    return bytes([0x08]) + struct.pack("<BBHHH", kind, action, x, y, value)


def host_seeds():
    directory = os.path.join(here, "host_messages", "corpus")
    request = bytes([0x01, 1])
    acks = bytes([0xFF, 0xFF, 0x01, 4, 0x01, 4])
    keep_alive = bytes([0x01, 7])
    inputs = (event(5, 0, 32768, 16384, 0) + event(5, 1, 10, 20, 0) + event(5, 5, 0, 0, 0xFF88) +
              event(6, 1, 0, 0, 0x41) + event(6, 0, 0, 0, 0x41) + event(8, 0, 0, 0, 0))
    write(directory, "control_session", bytes([1]) + request + keep_alive + acks + inputs + keep_alive)
    write(directory, "view_only_session", bytes([0]) + request + acks + keep_alive)
    write(directory, "view_only_input", bytes([0]) + request + event(6, 1, 0, 0, 0x41))
    write(directory, "ack_without_frame", bytes([1]) + request + bytes([0x01, 4]))
    write(directory, "key_code_edges", bytes([1]) + request + event(6, 1, 0, 0, 8) + event(6, 1, 0, 0, 254) +
          event(6, 1, 0, 0, 255))
    write(directory, "long_request", bytes([1, 0x02, 1, 0]))


def invitation_seeds():
    directory = os.path.join(here, "invitation_text", "corpus")
    code = "23456789ABCDEFGHJKLMNPQRST"
    write(directory, "plain", code.encode())
    write(directory, "grouped_lower_case", "-".join(code[i:i + 5] for i in range(0, 26, 5)).lower().encode())
    write(directory, "line_breaks", (code[:13] + "\r\n" + code[13:] + "\n").encode())
    write(directory, "one_too_many", (code + "X").encode())
    write(directory, "forbidden_symbol", (code[:25] + "O").encode())
    write(directory, "empty", b"")


viewer_seeds()
host_seeds()
invitation_seeds()
