#!/usr/bin/env python3
"""Draws the page images of the sample site (menuVonk.gif, sleepVonk.gif,
welcomeVonk.gif) as small GIF files. Run from anywhere: python3 make_images.py
writes the three files into site/htdocs.

Plain Python, no imaging library: a 5x7 pixel font, a few shapes, and a GIF
writer whose LZW stream restarts its table before the code width would grow.
"""
import math
import os
import struct

W, H = 200, 48

FONT = {
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "W": ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, palette, background):
        self.palette = palette
        self.px = [[background] * W for _ in range(H)]

    def put(self, x, y, c):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def text(self, x, y, s, c, scale=3):
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c)
            x += 6 * scale

    def gif(self):
        pal = self.palette + [(0, 0, 0)] * (16 - len(self.palette))
        out = bytearray(b"GIF89a")
        out += struct.pack("<HHBBB", W, H, 0xF3, 0, 0)  # global table of 16 colours
        for r, g, b in pal:
            out += bytes((r, g, b))
        out += b"," + struct.pack("<HHHHB", 0, 0, W, H, 0)
        min_size = 4
        out.append(min_size)
        data = lzw(sum(self.px, []), min_size)
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out.append(len(chunk))
            out += chunk
        out += b"\x00;"
        return bytes(out)


def lzw(pixels, min_size):
    """Every pixel as a literal code; a clear code before the table would
    need a wider code keeps the width at min_size + 1 bits."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    room = (1 << width) - (end + 1) - 1
    codes, since_clear = [clear], 0
    for p in pixels:
        if since_clear == room:
            codes.append(clear)
            since_clear = 0
        codes.append(p)
        since_clear += 1
    codes.append(end)
    out, acc, nbits = bytearray(), 0, 0
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def menu():
    c = Canvas([(230, 230, 250), (72, 61, 139), (123, 104, 238), (255, 255, 255)], 0)
    c.rect(0, 0, W, 4, 1)
    c.rect(0, H - 4, W, H, 1)
    for i in range(3):
        c.rect(12, 12 + i * 9, 40, 17 + i * 9, 2)
    c.text(56, 14, "MENU", 1)
    return c.gif()


def sleep():
    c = Canvas([(25, 25, 70), (255, 236, 139), (25, 25, 70), (200, 200, 255)], 0)
    c.disc(24, 24, 14, 1)
    c.disc(31, 19, 13, 2)
    for (x, y) in ((150, 8), (170, 20), (185, 6), (60, 40), (120, 38)):
        c.put(x, y, 3)
    c.text(56, 14, "SLEEP", 3)
    c.text(160, 26, "Z", 3, scale=2)
    return c.gif()


def welcome():
    c = Canvas([(230, 230, 250), (255, 165, 0), (255, 215, 0), (72, 61, 139)], 0)
    for k in range(12):
        a = k * math.pi / 6
        for r in range(13, 20):
            c.put(24 + round(r * math.cos(a)), 24 + round(r * math.sin(a)), 1)
    c.disc(24, 24, 10, 2)
    c.text(52, 14, "WELCOME", 3)
    return c.gif()


def main():
    site = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, draw in (("menuVonk.gif", menu), ("sleepVonk.gif", sleep), ("welcomeVonk.gif", welcome)):
        with open(os.path.join(site, "htdocs", name), "wb") as f:
            f.write(draw())


if __name__ == "__main__":
    main()
