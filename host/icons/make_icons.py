#!/usr/bin/env python3
"""Draws the application's icon artwork (a cloud with a downward arrow) and writes the packaging
icons, the status-item source image, the desktop theme icons (hicolor/: the status-item source
padded to a square, then reduced) and the symbolic icon (the cloud's silhouette as SVG).
Run once by hand; the outputs are committed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4


def inside_cloud(x, y):
    """Cloud shape in unit coordinates (0..1 across, 0..1 down), within a square."""
    circles = ((0.33, 0.56, 0.19), (0.54, 0.44, 0.25), (0.74, 0.58, 0.17))
    if any((x - cx) ** 2 + (y - cy) ** 2 <= r * r for cx, cy, r in circles):
        return True
    # flat base joining the circles, with rounded ends
    if 0.33 <= x <= 0.74 and 0.56 <= y <= 0.75:
        return True
    for cx, r in ((0.33, 0.19), (0.74, 0.17)):
        if (x - cx) ** 2 + (y - 0.56) ** 2 <= r * r:
            return True
    return False


def inside_arrow(x, y):
    shaft = 0.505 <= x <= 0.575 and 0.40 <= y <= 0.60
    head = 0.58 <= y <= 0.70 and abs(x - 0.54) <= (0.70 - y) * 1.0
    return shaft or head


def render(width, height):
    side = min(width, height)
    off_x, off_y = (width - side) / 2, (height - side) / 2
    rows = []
    for py in range(height):
        row = bytearray()
        for px in range(width):
            cover = arrow = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    ux = (px + (sx + 0.5) / SAMPLES - off_x) / side
                    uy = (py + (sy + 0.5) / SAMPLES - off_y) / side
                    if inside_cloud(ux, uy):
                        cover += 1
                        if inside_arrow(ux, uy):
                            arrow += 1
            n = SAMPLES * SAMPLES
            alpha = cover / n
            t = py / max(1, height - 1)
            base = (int(0x2F + (0x5A - 0x2F) * (1 - t)), int(0x6F + (0x9A - 0x6F) * (1 - t)), 0xEB)
            mix = arrow / max(1, cover)
            r, g, b = (round(c * (1 - mix) + 255 * mix) for c in base)
            row += bytes((r, g, b, round(alpha * 255)))
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def padded_square(width, height, rows):
    """Centres the image on a transparent square canvas whose side is the larger dimension."""
    side = max(width, height)
    left, top = (side - width) // 2, (side - height) // 2
    blank = bytes(4 * side)
    out = [blank] * top
    for row in rows:
        out.append(bytes(4 * left) + row + bytes(4 * (side - width - left)))
    out += [blank] * (side - height - top)
    return side, out


def reduced(side, rows, factor):
    """Averages factor x factor blocks; colours weighted by alpha so transparent pixels add no tint."""
    size = side // factor
    out = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r = g = b = a = 0
            for yy in range(y * factor, (y + 1) * factor):
                src = rows[yy]
                for xx in range(x * factor, (x + 1) * factor):
                    pr, pg, pb, pa = src[4 * xx:4 * xx + 4]
                    r, g, b, a = r + pr * pa, g + pg * pa, b + pb * pa, a + pa
            n = factor * factor
            row += bytes((round(r / a), round(g / a), round(b / a), round(a / n))) if a else bytes(4)
        out.append(bytes(row))
    return out


def symbolic_svg():
    """The cloud's silhouette (what the template rendering of the status-item image shows) as plain
    shapes in one colour, so that icon themes can recolour it."""
    shapes = [f'<circle cx="{cx * 16:g}" cy="{cy * 16:g}" r="{r * 16:g}"/>'
              for cx, cy, r in ((0.33, 0.56, 0.19), (0.54, 0.44, 0.25), (0.74, 0.58, 0.17))]
    shapes.append(f'<rect x="{0.33 * 16:g}" y="{0.56 * 16:g}" width="{0.41 * 16:g}" height="{0.19 * 16:g}"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">\n'
            '  <g fill="#bebebe">\n' + "".join(f"    {s}\n" for s in shapes) + "  </g>\n</svg>\n").encode()


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def main():
    images = {size: png(size, size, render(size, size)) for size in (32, 128, 256)}
    write("32x32.png", images[32])
    write("128x128.png", images[128])
    write("128x128@2x.png", images[256])
    status_rows = render(256, 239)
    write("icon.png", png(256, 239, status_rows))
    side, square = padded_square(256, 239, status_rows)
    os.makedirs(os.path.join(HERE, "hicolor"), exist_ok=True)
    for factor in (1, 2, 4, 8):
        size = side // factor
        write(f"hicolor/{size}x{size}.png", png(size, size, reduced(side, square, factor)))
    write("symbolic.svg", symbolic_svg())
    # ICO with PNG entries (32, 128, 256; a width byte of 0 means 256)
    entries = [(32, images[32]), (128, images[128]), (256, images[256])]
    offset = 6 + 16 * len(entries)
    directory, blobs = b"", b""
    for size, data in entries:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    write("icon.ico", struct.pack("<HHH", 0, 1, len(entries)) + directory + blobs)
    # ICNS with PNG entries: ic07 (128x128), ic08 (256x256)
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                    for kind, data in ((b"ic07", images[128]), (b"ic08", images[256])))
    write("icon.icns", b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
