#!/usr/bin/env python3
"""Reads an SVG page of ombrel-scan --map, and a browser's picture of it.

  map_check.py heading PAGE        the page's <title>, then its line of text as drawn
  map_check.py rows PAGE BASE ROWS  each row's tile as the rows print it: BYTES SIZE TEXT NAME,
                                   BYTES its area's share of the rows' tiles' times their sum
  map_check.py nested PAGE SCAN OPTION...
                                   each folder's tile against the row that SCAN OPTION...
                                   gives it in its parent, and its tiles' sizes against its own
  map_check.py tiles PAGE          one line per tile's <rect>: x y w h fill-or-frame | title
  map_check.py labels PAGE         one line per label: x y w h | its texts; then "labels N
                                   wrong M": a label that leaves the tiles' rectangles or its
                                   own box, or meets another, is wrong
  map_check.py pixels PAGE PNG     "checked N wrong M": the middle pixel of each undivided
                                   tile of 8 px or more a side and no label, against its
                                   cushion's colour
"""
import os
import struct
import subprocess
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
    for r in root.findall(NS + "rect"):
        title = r.find(NS + "title")
        fill = r.get("fill")
        if fill is None:  # a clipping path's
            continue
        colour = stops.get(fill[5:-1]) if fill.startswith("url(#") else None
        out.append((float(r.get("x")), float(r.get("y")), float(r.get("width")),
                    float(r.get("height")), colour, title.text if title is not None else None))
    return out


UNITS = {"Bytes": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30, "TB": 1 << 40}


def size_of(text):
    number, unit = text.split(" ")[:2]
    return float(number) * UNITS[unit]


def titled(page):
    """(path, size text, rect) of each tile; "Files in " leads a files tile's path."""
    out = []
    for x, y, w, h, _, title in rects(page):
        path, size = title.split("\n")[:2]
        out.append((path, size, (x, y, w, h)))
    return out


def rows_of(page, base, rows_file):
    tiles = {path: (size, r) for path, size, r in titled(page)}
    lines = open(rows_file, encoding="utf-8", errors="surrogateescape").read().splitlines()[1:]
    found = []
    for line in lines:
        number, text, name = line.split("\t")
        path = "Files in " + base if name == "Files" else base + "/" + name.rstrip("/")
        if path in tiles:
            found.append((int(number), text, name, tiles[path]))
    total = sum(n for n, *_ in found)
    area = sum(r[2] * r[3] for *_, (_, r) in found)
    for n, text, name, (size, r) in found:
        share = round(r[2] * r[3] / area * total) if area else 0
        # Within a thousandth of the sum: the page writes coordinates to a hundredth of a pixel.
        print(n if abs(share - n) <= total / 1000 else share, size, name)


def nested(page, scan, options):
    tiles = titled(page)
    wrong = checked = 0
    for path, size, _ in tiles:
        if path.startswith("Files in "):
            continue
        parent, name = os.path.split(path)
        rows = subprocess.run([scan, *options, parent], capture_output=True).stdout
        for line in rows.decode("utf-8", "surrogateescape").splitlines()[1:]:
            _, text, row = line.split("\t")
            if row == name + "/":
                checked += 1
                if text != size:
                    wrong += 1
                    print(path, "tile", size, "row", text, file=sys.stderr)
        inside = [s for p, s, _ in tiles
                  if os.path.dirname(p) == path or p == "Files in " + path]
        if inside and abs(sum(map(size_of, inside)) - size_of(size)) > size_of(size) / 100:
            wrong += 1
            print(path, size, "holds", inside, file=sys.stderr)
    print("checked", checked, "wrong", wrong)
def labels(page):
    """(x, y, w, h, backing width, [texts]) of each label's clipping viewport."""
    root = ET.parse(page).getroot()
    out = []
    for g in root.findall(NS + "g"):
        for v in g.findall(NS + "svg"):
            back = v.find(NS + "rect")
            out.append((float(v.get("x")), float(v.get("y")), float(v.get("width")),
                        float(v.get("height")), float(back.get("width")),
                        [t.text or "" for t in v.findall(NS + "text")]))
    return out


def inside(a, b, slack=0.01):
    return (a[0] >= b[0] - slack and a[1] >= b[1] - slack and a[0] + a[2] <= b[0] + b[2] + slack
            and a[1] + a[3] <= b[1] + b[3] + slack)


def meet(a, b):
    return min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]) > 0.01 and \
        min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]) > 0.01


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
    elif sys.argv[1] == "rows":
        rows_of(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "nested":
        nested(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif sys.argv[1] == "heading":
        root = ET.parse(sys.argv[2]).getroot()
        print(root.find(NS + "title").text)
        # The heading's texts lie right in a group; the tiles' names in their own viewports.
        print("".join("".join(t.itertext())
                      for g in root.findall(NS + "g") for t in g.findall(NS + "text")))
    elif sys.argv[1] == "labels":
        tiles = rects(sys.argv[2])
        leaves = [t for t in tiles if t[4] is not None]
        found = labels(sys.argv[2])
        wrong = 0
        for k, (x, y, w, h, back, texts) in enumerate(found):
            box = (x, y, w, h)
            print(x, y, w, h, "|", " | ".join(texts))
            # In a tile; in an undivided one, or else over none (a folder's strip).
            holders = [t for t in tiles if inside(box, t)]
            ok = holders and back <= w + 0.01 and 1 <= len(texts) <= 2
            ok = ok and all(inside(box, t) for t in leaves if meet(box, t))
            ok = ok and not any(meet(box, o[:4]) for o in found[k + 1:])
            wrong += not ok
        print("labels", len(found), "wrong", wrong)
    elif sys.argv[1] == "pixels":
        width, height, bpp, rows = png(sys.argv[3])
        checked = wrong = 0
        named = labels(sys.argv[2])
        for x, y, w, h, colour, _ in rects(sys.argv[2]):
            if colour is None or w < 8 or h < 8:
                continue
            cx, cy = int(x + w / 2), int(y + h / 2)
            if any(inside((cx, cy, 1, 1), l[:4], 1) for l in named):
                continue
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
