#!/usr/bin/env python3
"""Decodes the six tray icons with zlib alone and checks what they must show.

    check_icons.py <folder with active.png off.png engaging.png alert.png active_dot.png off_dot.png>

Prints one line per failed check and exits 1 when any failed; prints "ok" otherwise.
"""

import math
import struct
import sys
import zlib

GREEN = (0x30, 0xD1, 0x58)
AMBER = (0xF5, 0x9F, 0x00)
GREY = (0x8A, 0x93, 0xA6)
RED = (0xEF, 0x44, 0x44)
DOT = (26, 6)  # the dot's centre pixel, top right

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def decode(path):
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        check(zlib.crc32(kind + body) & 0xFFFFFFFF == crc, f"{path}: bad CRC in {kind}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    check(header == (32, 32, 8, 6, 0, 0, 0), f"{path}: header {header}, not 32x32 8-bit RGBA")
    raw = zlib.decompress(idat)
    stride = 32 * 4
    pixels, previous = [], bytearray(stride)
    for y in range(32):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels.append([tuple(line[x * 4:x * 4 + 4]) for x in range(32)])
        previous = line
    return pixels


def main():
    folder = sys.argv[1]
    names = ["active", "off", "engaging", "alert", "active_dot", "off_dot"]
    icons = {name: decode(f"{folder}/{name}.png") for name in names}
    colours = {"active": GREEN, "off": AMBER, "engaging": GREY, "alert": RED}

    for name, colour in colours.items():
        img = icons[name]
        for x, y in [(0, 0), (31, 0), (0, 31), (31, 31)]:
            check(img[y][x][3] == 0, f"{name}: corner {x},{y} is not transparent")
        drawn = [img[y][x] for y in range(32) for x in range(32) if img[y][x][3] > 0]
        check(len(drawn) > 150, f"{name}: only {len(drawn)} drawn pixels")
        check(all(p[:3] == colour for p in drawn), f"{name}: a drawn pixel is not {colour}")
        check(img[16][16][3] == 255, f"{name}: the bar at the centre is missing")
        check(img[16][4][3] == 255, f"{name}: the ring's left side is missing")
        check(img[16][27][3] == 0, f"{name}: the ring is not open on its right")
        check(img[3][16][3] == 255 and img[28][16][3] == 255, f"{name}: the ring's top or bottom is missing")
        check(img[16][10][3] == 0, f"{name}: no space between ring and bar")
    mask = [[p[3] for p in row] for row in icons["active"]]
    for name in colours:
        check([[p[3] for p in row] for row in icons[name]] == mask, f"{name}: another glyph shape than active")

    for name, plain, colour in [("active_dot", "active", GREEN), ("off_dot", "off", AMBER)]:
        img, base = icons[name], icons[plain]
        check(img[DOT[1]][DOT[0]] == AMBER + (255,), f"{name}: no opaque amber dot top right")
        check(img[31][31][3] == 0 and img[0][0][3] == 0, f"{name}: the ground is not transparent")
        gap = 0
        for y in range(32):
            for x in range(32):
                d = math.hypot(x + 0.5 - DOT[0], y + 0.5 - DOT[1])
                if d > 8:
                    check(img[y][x] == base[y][x], f"{name}: pixel {x},{y} away from the dot differs from {plain}")
                elif 5.5 < d < 7 and base[y][x][3] == 255 and img[y][x][3] == 0:
                    gap += 1
                if img[y][x][3] > 0:
                    check(img[y][x][:3] in (colour, AMBER), f"{name}: pixel {x},{y} has a foreign colour")
        check(gap >= 3, f"{name}: the glyph is not cut back around the dot ({gap} gap pixels)")

    for line in failures:
        print(line)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
