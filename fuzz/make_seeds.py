#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the committed seed corpora: fuzz/corpus/encoder, encoder_diff, rows, call,
decode, decode_rows and decode_roundtrip.

Encoder seeds are columns. Decode seeds follow decode_fuzz.cpp's layout: flags
(1: N given, 2: lenient), M as two bytes, N, then CODE; round-trip seeds
decode_roundtrip_fuzz.cpp's: M - 1, the other writer's seed, then the array. Call seeds follow call_fuzz.cpp's layout, front to back:

  inputs, outputs, options, fault, p1, p2, p3, header length, header bytes,
  then per argument: class, and for a name: kind, shape[, length, bytes];
  for uint8 data: rows, cols, extra dims[, big rows][, dim parts], seed, bytes;
  for double or logical: two dims, 3-D flag, bytes.
"""
import os

here = os.path.dirname(os.path.abspath(__file__))


def write(kind, name, data):
    folder = os.path.join(here, "corpus", kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# ---- encoder: the byte format's own cases, and a few mixed columns ----
encoder = {
    "lone-low": [0x00], "lone-3f": [0x3F], "lone-40": [0x40], "lone-ff": [0xFF],
    "pair": [0x01, 0x01], "alternating": [0x10, 0x11, 0x10, 0x11],
    "high-pair": [0xC5, 0xC6], "short-run": [0x03, 0x02, 0x02, 0x02],
    "run-63": [0x05] * 63, "run-64": [0x05] * 64, "run-64-high": [0x80] * 64,
    "run-127": [0x00] * 127, "run-130-ff": [0xFF] * 130,
    "columns": [3, 7, 7, 7, 7, 7, 1, 0x40, 0x40, 0x41],
    "mixed": [i * 37 % 256 for i in range(200)],
}
for n, d in encoder.items():
    write("encoder", n, d)

# ---- encoder_diff: the same columns as raw bytes (a leading even byte), and
# scripts of (length, value) pairs (a leading odd byte) whose runs straddle the
# vector paths' 16-byte steps ----
for n, d in encoder.items():
    write("encoder_diff", n, [0] + d)
scripts = {
    "script-straddle": [(15, 0x07), (2, 0x07), (17, 0x90), (1, 0x3F), (31, 0x00)],
    "script-run-63-64": [(63, 0xC1), (64, 0xC1), (1, 0x40)],
    "script-mixed": [(1, 0x41), (3, 0x02), (16, 0xFF), (1, 0x00), (33, 0x80), (5, 0x3F)],
}
for n, pairs in scripts.items():
    write("encoder_diff", n, [1] + [b for pair in pairs for b in pair])

# ---- rows: H - 1, W - 1, P - 1, the layout (1: interleaved), the block's rows - 1,
# then the image as raw bytes (a leading even byte) or as a script of (length,
# value) pairs (a leading odd byte) ----
rows = {
    "rgb-planar": [36, 52, 3, 0, 15, [0] + list(range(0, 256, 3))],
    "rgb-interleaved": [64, 16, 2, 1, 63, [0] + list(range(255, 0, -5))],
    "runs-across-rows": [20, 39, 0, 0, 4, [1, 40, 0x07, 79, 0xC1, 3, 0x3F, 63, 0x80]],
    "pages-interleaved": [16, 15, 4, 1, 15, [1, 15, 0x90, 1, 0x41, 31, 0x00, 16, 0xFF]],
}
for n, d in rows.items():
    write("rows", n, d[:5] + d[5])

# ---- call ----
TWO, NO_OUT = 2, 0


def call(inputs=TWO, outputs=NO_OUT, options=4, fault=0, p=(0, 0, 0), header=b"HDR", args=()):
    out = [inputs, outputs, options, fault, *p, len(header), *header]
    for a in args:
        out += a
    return out


def file_name(comp=b"out.bin", shape=0, kind=0):
    return [0, kind, shape, len(comp) & 0xFF, *comp]


def special_name(kind, shape=0):
    return [0, kind, shape]


def uint8(rows, cols, content=b"", parts=(), seed=1, big=None):
    out = [0, rows, cols, len(parts)]
    if big is not None:
        out.append(big)
    out += list(parts) + [seed] + list(content)
    return out


small = uint8(4, 3, bytes([1, 1, 1, 0x41, 0x42, 0x42, 5, 6, 7, 0xC9, 0xC9, 0]))
calls = {
    "good": call(args=[file_name(), small]),
    "good-nd": call(args=[file_name(), uint8(3, 8, parts=(1, 1), seed=9)]),
    "good-char-matrix": call(args=[file_name(b"abcdef", shape=1), small]),
    "good-large": call(args=[file_name(), uint8(252, 2, big=0, seed=0x83)]),
    "empty-data": call(args=[file_name(), uint8(0, 3)]),
    "no-inputs": call(inputs=0),
    "one-input": call(inputs=1, args=[file_name()]),
    "three-inputs": call(inputs=6, args=[file_name(), small, small]),
    "an-output": call(outputs=6, args=[file_name(), small]),
    "name-double": call(args=[[6, 2, 3, 1] + [0] * 96, small]),
    "data-logical": call(args=[file_name(), [7, 2, 2, 0, 1, 0, 1, 0]]),
    "name-too-long": call(args=[special_name(7, 1), small]),
    "name-too-long-2-rows": call(args=[special_name(7, 2), small]),
    "name-block-impossible": call(args=[special_name(7, 3), small]),
    "too-many-rows": call(args=[file_name(), [0, 254, 1, 0]]),
    "buffer-impossible": call(args=[file_name(), [0, 253, 0, 0]]),
    "unconvertible": call(options=0xF0, args=[file_name(), small]),
    "zero-in-name": call(args=[file_name(shape=0x43), small]),
    "first-allocation": call(options=1, args=[file_name(), small]),
    "second-allocation": call(options=2, args=[file_name(), small]),
    "third-allocation": call(options=3, args=[file_name(), small]),
    "empty-name": call(args=[special_name(3), small]),
    "missing-folder": call(args=[special_name(4), small]),
    "not-a-folder": call(args=[special_name(6), small]),
    "path-too-long": call(args=[special_name(7, 0), small]),
    "component-too-long": call(args=[file_name(b"n" * 276, shape=0x80, kind=1), small]),
    "work-folder": call(args=[file_name(b""), small]),
    "parent-folder": call(args=[file_name(b".."), small]),
    "full-at-close": call(args=[special_name(5), small]),
    "full-at-write": call(args=[special_name(5), uint8(252, 2, big=0, seed=0x83)]),
    "write-fails": call(fault=5, p=(1, 2, 3), args=[file_name(), small]),
    "write-fails-large": call(fault=5, p=(0, 0, 200), args=[file_name(), uint8(252, 3, big=5, seed=0x90)]),
    "close-fails": call(fault=6, p=(0, 0, 0), args=[file_name(), small]),
    "close-fails-empty": call(fault=6, p=(0, 1, 0), args=[file_name(), uint8(0, 0)]),
    "write-and-close-fail": call(fault=4, p=(1, 1 + 4 * 2, 3), args=[file_name(), small]),
    "write-fails-errno-0": call(fault=5, p=(1, 3, 3), args=[file_name(), small]),
    "close-fails-errno-0": call(fault=6, p=(0, 4 * 3, 0), args=[file_name(), small]),
    "size-limit": call(fault=7, p=(0, 0, 5), args=[file_name(), small]),
    "size-limit-large": call(fault=7, p=(200, 0, 9), args=[file_name(), uint8(252, 3, big=1, seed=0xA0)]),
}
for n, d in calls.items():
    write("call", n, d)


# ---- decode: well-formed and malformed codes, short and long enough for blocks ----
def decode(flags, m, n, code):
    return [flags, m >> 8, m & 0xFF, n] + list(code)


photo = [0xC1, 0x80, 0x3F, 0xC2, 0x41, 0xC1, 0x90] * 30
decodes = {
    "lone": decode(0, 3, 0, [1, 2, 3]),
    "runs-n": decode(1, 64, 2, [0xFF, 5, 0xC1, 5, 0xFF, 6, 0xC1, 6, 0x80]),
    "long-runs": decode(0, 630, 0, [0xFF, 0x55] * 20),
    "photo-like": decode(0, 210, 0, photo),
    "bad-byte": decode(0, 100, 0, [5] * 90 + [0x80] + [5] * 20),
    "lenient": decode(2, 100, 0, [0x70] * 100 + [0xC0]),
    "count-last": decode(1, 200, 1, [7] * 99 + [0xC5]),
    "crossing": decode(0, 150, 0, [1] * 100 + [0xFF, 0x33] + [1] * 100),
    "ends-inside": decode(0, 7, 0, [1] * 20),
    "too-short": decode(1, 100, 9, [0xFF, 1] * 4),
    "m-0": decode(1, 0, 5, [0xC0]),
    "m-0-no-n": decode(0, 0, 0, [1]),
}
for n, d in decodes.items():
    write("decode", n, d)

# ---- decode_rows: flags (1: interleaved, 2: lenient, 4: [H W] when P is 1, 8:
# the options before "rows", 16: CODE coded from the rest as an image, 32: with
# 16, its last byte dropped), H, W, P, then CODE or the image ----
image = [k * 37 % 256 for k in range(60)] + [0x41] * 40 + [5] * 70
decode_rows = {
    "rgb-planar": [16, 37, 13, 3] + image,
    "rgba-interleaved": [16 | 1 | 8, 65, 17, 4] + image,
    "many-blocks": [16, 200, 3, 2] + [0xC0] * 9 + [7] * 50,
    "matrix-two-dims": [16 | 4, 40, 33, 1] + image,
    "lenient-short": [16 | 32 | 2, 20, 9, 3] + [0x70, 0x90, 0x90, 0x12],
    "bad-byte": [0, 2, 3, 2, 1, 2, 3, 4, 5, 6, 0x80, 1, 2, 3, 4, 5, 6],
    "crosses-row": [1, 2, 3, 2, 0xC7, 9, 1, 2, 3, 4, 5, 6],
    "count-last": [0, 1, 4, 2, 1, 2, 3, 4, 0xC4],
    "empty-width": [0, 5, 0, 3, 1, 2],
    "empty-code": [1, 3, 2, 2],
}
for n, d in decode_rows.items():
    write("decode_rows", n, d)

roundtrips = {
    "image-like": [99, 7] + [v for k in range(40) for v in [k * 37 % 256] * (k % 15 + 1)],
    "low-bytes": [15, 3] + [k % 64 for k in range(256)],
    "long-runs": [255, 9] + [0x55] * 512,
    "one-row": [0, 1] + list(range(200)),
}
for n, d in roundtrips.items():
    write("decode_roundtrip", n, d)
