#!/usr/bin/env python3
"""Writes a copy of a PE module whose export directory names no function.

  hide_export_names.py MODULE COPY

The export address table stays, so the copy's functions are found as the module's are; only the
count of names becomes 0. The benchmark compares such copies to measure the extended pairing
without the pairs it makes by export name.
"""
import struct
import sys


def main():
    source, target = sys.argv[1:3]
    data = bytearray(open(source, "rb").read())
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, nt + 6)[0]
    optional_size = struct.unpack_from("<H", data, nt + 20)[0]
    optional = nt + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    export_rva = struct.unpack_from("<I", data, directories)[0]
    if export_rva != 0:
        table = optional + optional_size
        for k in range(sections):
            header = table + 40 * k
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, header + 8)
            if virtual_address <= export_rva < virtual_address + max(virtual_size, raw_size):
                struct.pack_into("<I", data, raw_pointer + export_rva - virtual_address + 24, 0)
                break
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()
