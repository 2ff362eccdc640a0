#!/usr/bin/env python3
"""Counts the bars a picture shows down one column: runs of at least MIN
pixels that are clearly darker than the page (text and thin lines are
shorter). Reads 8-bit RGB or RGBA PNG files, as a browser's screenshot is,
with nothing but the standard library.

    png_rows.py FILE X [MIN]   prints the count and the picture's size
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG file")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit("unsupported PNG: depth %d colour %d interlace %d" % (depth, colour, interlace))
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            up_left = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append(line)
        previous = line
    return width, height, step, rows


def main():
    width, height, step, rows = read_png(sys.argv[1])
    x = int(sys.argv[2])
    shortest = int(sys.argv[3]) if len(sys.argv) > 3 else 18
    bars, run = 0, 0
    for line in rows + [None]:
        dark = line is not None and min(line[x * step:x * step + 3]) < 220
        if dark:
            run += 1
        else:
            bars += run >= shortest
            run = 0
    print(bars, width, height)


main()
