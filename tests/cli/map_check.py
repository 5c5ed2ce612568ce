#!/usr/bin/env python3
"""Reads an SVG page of ombrel-scan --map, and a browser's picture of it.

  map_check.py tiles PAGE          one line per <rect>: x y w h fill-or-frame | title
  map_check.py pixels PAGE PNG     "checked N wrong M": the middle pixel of each undivided
                                   tile of 8 px or more a side, against its cushion's colour
"""
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

NS = "{http://www.w3.org/2000/svg}"


def rects(page):
    root = ET.parse(page).getroot()
    stops = {}
    for g in root.iter(NS + "radialGradient"):
        stops[g.get("id")] = g.find(NS + "stop").get("stop-color")
    out = []
    for r in root.iter(NS + "rect"):
        title = r.find(NS + "title")
        fill = r.get("fill")
        colour = stops.get(fill[5:-1]) if fill.startswith("url(#") else None
        out.append((float(r.get("x")), float(r.get("y")), float(r.get("width")),
                    float(r.get("height")), colour, title.text if title is not None else None))
    return out


def png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (2, 6) and interlace == 0, "an unusual PNG"
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def main():
    if sys.argv[1] == "tiles":
        for x, y, w, h, colour, title in rects(sys.argv[2]):
            print(x, y, w, h, colour or "frame", "|", (title or "").replace("\n", " | "))
    elif sys.argv[1] == "pixels":
        width, height, bpp, rows = png(sys.argv[3])
        checked = wrong = 0
        for x, y, w, h, colour, _ in rects(sys.argv[2]):
            if colour is None or w < 8 or h < 8:
                continue
            cx, cy = int(x + w / 2), int(y + h / 2)
            if cx >= width or cy >= height:
                wrong += 1
                continue
            got = rows[cy][cx * bpp:cx * bpp + 3]
            want = bytes.fromhex(colour[1:])
            checked += 1
            if max(abs(g - v) for g, v in zip(got, want)) > 24:
                wrong += 1
                print("at", cx, cy, "want", colour, "got", bytes(got).hex(), file=sys.stderr)
        print("checked", checked, "wrong", wrong)


main()
