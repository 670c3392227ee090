#!/usr/bin/env python3
"""Writes the golden CSD records of the serialisation tests into golden/, from the record
layout alone (nothing of the library is used): little-endian fields one after the other,
no gap, no magic, no version word.

    head      u32 type, u8 base channels, u8 named channels, u8 secondary, u8 alternate,
              u32 default intent; then type 3: u32 analytical type, f32 white X, Y, Z;
              types 2, 4, 5, 8: u32 (profile size, format, CIE family, input family)
    names     each name's characters and a 0 byte (not for type 8)
    body      type 0: path, 0 byte, and with the secondary flag the secondary path, 0 byte;
              type 2: the profile bytes; type 5: the CIE LUT block
    blocks    (u32 tag, u32 length, data)..., u32 0
              71 use_illum (1), 74 link (1), 80 analytical black (12) or reserved-type grid
              (3 + n: dims, points, bits, samples), 81 analytical a*/b* range (16, only
              when it is not -128..127)
    alternate the alternate's record, when the flag is set (not for type 8)

    CIE block u32 k, f32 white[3], black[3], matrix A[9], matrix B[9], u8 grid points[4],
              f32 ranges[8] (136 bytes); the family's curves (2^k f32 each) in table order;
              grid bytes for families 2 and 3; the extension list (u32 0 when empty)

The contents that the test builds in memory are given here by the same formulas (see
serialise_fixture.h): curve t entry j = float((j + t) / 300.0); grid byte i = (7 i + 3) mod
256; profile byte i (after the 4 size bytes) = (5 i + 1) mod 256.

Run it from anywhere: python3 tests/serialise/make_golden.py
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def u8(v): return struct.pack("<B", v)
def u32(v): return struct.pack("<I", v)
def i32(v): return struct.pack("<i", v)
def f32(*v): return b"".join(struct.pack("<f", x) for x in v)
def cstr(s): return s.encode() + b"\0"
def block(tag, data): return u32(tag) + u32(len(data)) + data


def head(t, base, named, sec, alt, intent, extra=b""):
    return u32(t) + u8(base) + u8(named) + u8(sec) + u8(alt) + u32(intent) + extra


def common_blocks(use_illum, link):
    return block(71, u8(use_illum)) + block(74, u8(link))


END = u32(0)
D50 = (0.9642, 1.0, 0.8249)
CURVES = {0: [0, 1, 2, 3, 4, 5], 1: [0, 3, 4, 5], 2: list(range(9)), 3: list(range(10)), 4: [0, 1, 2], 5: [0]}


def cie_block(family, k, points, black=(0.001, 0.002, 0.003), extension=END):
    matrix_a = (0.4361, 0.2225, 0.0139, 0.3851, 0.7169, 0.0971, 0.1431, 0.0606, 0.7141)
    matrix_b = (1, 0, 0, 0, 1, 0, 0, 0, 1)
    ranges = (0, 1, 0, 1, 0, 1, 0, 1)
    header = u32(k) + f32(*D50) + f32(*black) + f32(*matrix_a) + f32(*matrix_b) + bytes(points) + f32(*ranges)
    assert len(header) == 136
    curves = b"".join(f32(*[(j + t) / 300.0 for j in range(1 << k)]) for t in CURVES[family])
    grid = b""
    if family in (2, 3):
        n = 3
        for p in points[: 3 if family == 2 else 4]:
            n *= p
        grid = bytes((7 * i + 3) % 256 for i in range(n))
    return header + curves + grid + extension


def profile_bytes(size):
    return struct.pack(">I", size) + bytes((5 * i + 1) % 256 for i in range(size - 4))


records = {}

# An input-family CSD (RGB): the head and the blocks only, 38 bytes.
records["input_family.bin"] = head(8, 0, 0, 0, 0, 2, u32(1)) + common_blocks(1, 0) + END

# An analytical Lab space with the whole a*/b* range: 28 head bytes and blocks 71, 74, 80, 70 bytes.
records["analytical.bin"] = (head(3, 3, 0, 0, 0, 1, i32(1) + f32(*D50)) + common_blocks(0, 0) +
                             block(80, f32(0.0034, 0.0035, 0.0029)) + END)

# A family-0 CIE LUT set with k = 8: a 6,284-byte body.
cie0 = cie_block(0, 8, [0, 0, 0, 0])
assert len(cie0) == 6284
records["cie_matrix2.bin"] = head(5, 3, 0, 0, 0, 0, u32(0)) + cie0 + common_blocks(0, 0) + END

# A four-input grid set (family 3, k = 2, 3 x 2 x 2 x 3 nodes).
records["cie_grid4.bin"] = head(5, 4, 0, 0, 0, 3, u32(3)) + cie_block(3, 2, [3, 2, 2, 3]) + common_blocks(1, 0) + END

# The reserved type's grid table: 17^3 nodes of 3 byte samples, a block of length 14,742.
grid = bytes((7 * i + 3) % 256 for i in range(17 ** 3 * 3))
grid_block = block(80, u8(3) + u8(17) + u8(8) + grid)
assert len(grid_block) == 8 + 14742
records["grid.bin"] = head(7, 3, 0, 0, 0, 0) + common_blocks(0, 0) + grid_block + END

# A profile file by path with two named channels and a secondary profile, and an analytical
# sRGB alternate whose a*/b* range is not the default one (block 81).
alternate = (head(3, 3, 0, 0, 0, 2, i32(4) + f32(0.9505, 1.0, 1.089)) + common_blocks(0, 0) +
             block(80, f32(0, 0, 0)) + block(81, f32(-100, 100, -90, 95)) + END)
records["file_alternate.bin"] = (head(0, 4, 2, 1, 1, 3) + cstr("Cyan") + cstr("Orange") +
                                 cstr("/profiles/printer.icc") + cstr("/profiles/printer-proof.icc") +
                                 common_blocks(1, 0) + END + alternate)

# A profile in memory (132 bytes) with one named channel, a device link by its block.
records["buffer.bin"] = (head(2, 3, 1, 0, 0, 0, u32(132)) + cstr("Spot") + profile_bytes(132) +
                         common_blocks(0, 1) + END)

# A gray CIE LUT set and a non-colorimetric CMYK space, as written, and the same records with
# blocks a reader does not know (a tag-12 block of 5 bytes in the CIE extension list, tag 99 of
# 7 bytes and a grid tag on a type that has no grid among the record's blocks), which it skips.
gray = head(5, 1, 0, 0, 0, 0, u32(5))
device = head(4, 4, 0, 0, 0, 1, u32(3))
records["gray_device.bin"] = (gray + cie_block(5, 3, [0, 0, 0, 0]) + common_blocks(0, 0) + END +
                              device + common_blocks(1, 0) + END)
records["gray_device_unknown.bin"] = (
    gray + cie_block(5, 3, [0, 0, 0, 0], extension=block(12, b"\x01\x02\x03\x04\x05") + END) +
    block(71, u8(0)) + block(99, bytes(range(7))) + block(74, u8(0)) + END +
    device + block(80, b"\x03\x02\x08") + common_blocks(1, 0) + END)

os.makedirs(HERE, exist_ok=True)
for name, data in records.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")
