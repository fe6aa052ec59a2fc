#!/usr/bin/env python3
"""Pads a PE file to a multiple of 8 bytes and writes its checksum into the optional
header, as Authenticode signing does before it appends the signature. Removing the
signature again (osslsigncode remove-signature) then gives back this very file, so a
signed program can be compared byte for byte with an unsigned build of the same sources.
Usage: pe_checksum.py FILE"""
import array
import struct
import sys

SIGNATURE_ALIGNMENT = 8
CHECKSUM_OFFSET_IN_OPTIONAL_HEADER = 64


def checksum_offset(image):
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if image[header:header + 4] != b"PE\0\0":
        sys.exit("pe_checksum: no PE header")
    optional_header = header + 4 + 20
    return optional_header + CHECKSUM_OFFSET_IN_OPTIONAL_HEADER


def pe_checksum(image, offset):
    words = array.array("H")
    words.frombytes(bytes(image[:offset]) + b"\0\0\0\0" + bytes(image[offset + 4:]))
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main():
    path = sys.argv[1]
    with open(path, "rb") as file:
        image = bytearray(file.read())
    image += b"\0" * (-len(image) % SIGNATURE_ALIGNMENT)
    offset = checksum_offset(image)
    struct.pack_into("<I", image, offset, pe_checksum(image, offset))
    with open(path, "wb") as file:
        file.write(image)


main()
