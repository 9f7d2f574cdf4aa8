#!/usr/bin/python3
"""Contact sheets of the generated image sets, to look at what the generator draws.

    contact_sheet.py <build>/Gfx/generated/Imagesets <output folder> [--zoom N]
                     [--palette <file.pal> <colour of slot 0>[,<colour of slot 1>...]]

Writes one PNG per image set (and, for sets of stretchable frames, "<set>-frames.png" with each frame
range put together as the frame view draws it, small and stretched, at every scale): a row per image (index at the left), a column per UI scale. Two-byte
layers are shown through a ramp per colour slot, the named colours of a palette file or stand-ins (slot
0 grey, 1 amber, 2 blue, 3 white): the value byte picks the position, 128 is the colour itself; four-byte layers as they are. Each picture sits
on a checkerboard; a small red cross marks the position the picture is drawn at (its offsets move the
picture away from it), so centred pictures show the cross in their middle.
"""
import os
import struct
import sys

from PIL import Image, ImageDraw

MAX_TILE = 240
SLOT_COLOURS = [(170, 170, 170), (232, 163, 60), (74, 168, 232), (240, 240, 240)]


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def i32(self):
        v = struct.unpack_from("<i", self.data, self.at)[0]
        self.at += 4
        return v

    def f64(self):
        v = struct.unpack_from("<d", self.data, self.at)[0]
        self.at += 8
        return v

    def text(self):
        n = self.i32()
        s = self.data[self.at:self.at + n].decode("latin-1")
        self.at += n
        return s

    def take(self, n):
        b = self.data[self.at:self.at + n]
        self.at += n
        return b


def decode(block, width, height, bpp):
    """The run-length block as rows of (value bytes, alpha) per pixel."""
    pixels = [[None] * width for _ in range(height)]
    for row in range(height):
        offset = struct.unpack_from("<I", block, 2 + 4 * row)[0]
        if offset == 0:
            continue
        p, column = offset, 0
        while column < width:
            first = block[p]
            if first & 4:
                value = struct.unpack_from("<H", block, p)[0]
                p += 2
                length, state = value >> 3, value & 3
            else:
                p += 1
                length, state = first >> 3, first & 3
            for i in range(length):
                if state == 0:
                    pix = None
                elif state == 1:
                    pix = (block[p:p + bpp - 1], block[p + bpp - 1])
                    p += bpp
                else:
                    pix = (block[p:p + bpp - 1], 255)
                    p += bpp - 1
                if column + i < width:
                    pixels[row][column + i] = pix
            column += length
    return pixels


# Ramps of real palette colours per slot (--palette), else the stand-ins above.
SLOT_RAMPS = {}


def read_palette(path):
    """A palette file's colours: name -> (opacity, 768 ramp bytes, red, green and blue)."""
    r = Reader(open(path, "rb").read())
    r.i32()  # version
    colours = {}
    for _ in range(r.i32()):
        name = r.text()
        opacity = r.f64()
        colours[name] = (opacity, r.take(768))
    return colours


def ramp(slot, value):
    if slot in SLOT_RAMPS:
        t = SLOT_RAMPS[slot]
        return (t[value], t[256 + value], t[512 + value])
    base = SLOT_COLOURS[slot % 4]
    if value <= 128:
        t = value / 128.0
        dark = tuple(c * 0.3 for c in base)
        return tuple(int(d + (c - d) * t) for d, c in zip(dark, base))
    t = (value - 128) / 127.0
    light = tuple(c + (255 - c) * 0.7 for c in base)
    return tuple(int(c + (l - c) * t) for c, l in zip(base, light))


def read_set(path):
    r = Reader(open(path, "rb").read())
    assert r.i32() == 1, path
    ranges = [(r.text(), r.i32(), r.i32()) for _ in range(r.i32())]
    images = []
    for _ in range(r.i32()):
        index, layers = r.i32(), []
        for _ in range(r.i32()):
            slot, bpp, count = r.i32(), r.i32(), r.i32()
            scales = [r.f64() for _ in range(count)]
            variants = {}
            for scale in scales:
                nw, nh = r.i32(), r.i32()
                r.f64()
                xo, yo, pw, ph = r.i32(), r.i32(), r.i32(), r.i32()
                block = r.take(r.i32())
                variants[scale] = (xo, yo, pw, ph, decode(block, pw, ph, bpp), block)
            layers.append((slot, bpp, variants))
        images.append((index, layers))
    return ranges, images


def render(layers, scale, zoom):
    """The picture at one scale on a checkerboard, zoomed, with the drawing position marked."""
    boxes = [v[scale][:4] for _, _, v in layers if scale in v]
    if not boxes:
        return None
    left = min(min(xo for xo, _, _, _ in boxes), 0) - 1
    top = min(min(yo for _, yo, _, _ in boxes), 0) - 1
    right = max(max(xo + w for xo, _, w, _ in boxes), 1) + 1
    bottom = max(max(yo + h for _, yo, _, h in boxes), 1) + 1
    w, h = right - left, bottom - top
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (48, 48, 52) if (x // 4 + y // 4) % 2 else (36, 36, 40)
    for slot, bpp, variants in layers:
        xo, yo, pw, ph, pixels = variants[scale][:5]
        for y in range(ph):
            for x in range(pw):
                pix = pixels[y][x]
                if pix is None:
                    continue
                values, alpha = pix
                colour = ramp(slot, values[0]) if bpp == 2 else (values[2], values[1], values[0])
                tx, ty = x + xo - left, y + yo - top
                a = alpha / 255.0
                old = px[tx, ty]
                px[tx, ty] = tuple(int(o + (c - o) * a) for o, c in zip(old, colour))
    img = img.resize((w * zoom, h * zoom), Image.NEAREST)
    if img.width > MAX_TILE or img.height > MAX_TILE:  # long pictures (slider tracks): their start only
        img = img.crop((0, 0, min(img.width, MAX_TILE), min(img.height, MAX_TILE)))
    d = ImageDraw.Draw(img)
    cx, cy = (-left) * zoom, (-top) * zoom
    d.line([(cx - 3, cy), (cx + 3, cy)], fill=(255, 40, 40))
    d.line([(cx, cy - 3), (cx, cy + 3)], fill=(255, 40, 40))
    return img


def representative(block):
    """The shade the frame view fills a frame's centre with (the first pixels of a layer's block)."""
    rows = block[0] | block[1] << 8
    if rows == 0:
        return 255
    start = struct.unpack_from("<I", block, 2)[0]
    for k in range(0, 20, 2):
        if start + k + 2 >= len(block):
            break
        if block[start + k] & 3 in (1, 2):
            return block[start + k + 2]
    return 128


# The frame view's cells: image (relative to the range) of each [column][row], -1 the centre.
CELLS = [[6, 1, 4], [3, -1, 0], [7, 2, 5]]


def assemble(images, first, scale, width, height, zoom):
    """A frame range put together the way the frame view draws it, width x height pixels."""
    by_index = dict(images)
    img = Image.new("RGB", (width, height))
    px = img.load()
    for y in range(height):
        for x in range(width):
            px[x, y] = (48, 48, 52) if (x // 4 + y // 4) % 2 else (36, 36, 40)

    def size(rel):
        layers = by_index.get(first + rel)
        if not layers or scale not in layers[0][2]:
            return 0, 0
        return layers[0][2][scale][2], layers[0][2][scale][3]

    left = max(size(4)[0], size(6)[0])
    right = max(size(7)[0], size(5)[0])
    top = max(size(7)[1], size(6)[1])
    bottom = max(size(4)[1], size(5)[1])
    xs, ws = [0, left, width - right], [left, width - left - right, right]
    ys, hs = [0, top, height - bottom], [top, height - top - bottom, bottom]
    corner = by_index.get(first + 5)
    if corner and ws[1] > 0 and hs[1] > 0:
        slot, bpp, variants = corner[0]
        colour = ramp(slot, representative(variants[scale][5]))
        for y in range(ys[1], ys[1] + hs[1]):
            for x in range(xs[1], xs[1] + ws[1]):
                px[x, y] = colour
    for c in range(3):
        for r in range(3):
            rel = CELLS[c][r]
            if rel < 0 or ws[c] <= 0 or hs[r] <= 0 or first + rel not in by_index:
                continue
            for slot, bpp, variants in by_index[first + rel]:
                _, _, pw, ph, pixels = variants[scale][:5]
                x0 = xs[c] + (ws[c] - pw if c == 2 else 0)
                y0 = ys[r] + (hs[r] - ph if r == 2 else 0)
                for y in range(ys[r], ys[r] + hs[r]):
                    for x in range(xs[c], xs[c] + ws[c]):
                        ix, iy = x - x0, y - y0
                        if c == 1:
                            ix %= pw
                        if r == 1:
                            iy %= ph
                        if not (0 <= ix < pw and 0 <= iy < ph) or pixels[iy][ix] is None:
                            continue
                        values, alpha = pixels[iy][ix]
                        colour = ramp(slot, values[0])
                        a = alpha / 255.0
                        old = px[x, y]
                        px[x, y] = tuple(int(o + (cc - o) * a) for o, cc in zip(old, colour))
    return img.resize((width * zoom, height * zoom), Image.NEAREST)


def frames(path, out, zoom):
    """For a set whose ranges hold frames: each range assembled at every scale, small and stretched."""
    ranges, images = read_set(path)
    indexes = {i for i, _ in images}
    starts = sorted({a for _, a, b in ranges if b - a == 7 and len(indexes & set(range(a, a + 8))) >= 3})
    if not starts:
        return False
    scales = sorted({s for _, layers in images for _, _, v in layers for s in v})
    tiles = [[assemble(images, a, s, *size, zoom // 2 or 1) for s in scales for size in ((30, 22), (90, 40))]
             for a in starts]
    W = 60 + sum(t.width + 8 for t in tiles[0])
    H = sum(max(t.height for t in row) + 8 for row in tiles) + 8
    img = Image.new("RGB", (W, H), (20, 20, 22))
    d = ImageDraw.Draw(img)
    y = 4
    for a, row in zip(starts, tiles):
        d.text((4, y), ",".join(n or '""' for n, f, l in ranges if f == a)[:9], fill=(200, 200, 200))
        x = 60
        for t in row:
            img.paste(t, (x, y))
            x += t.width + 8
        y += max(t.height for t in row) + 8
    img.save(out)
    return True


def sheet(path, out, zoom):
    ranges, images = read_set(path)
    scales = sorted({s for _, layers in images for _, _, v in layers for s in v})
    tiles = [[render(layers, s, zoom) for s in scales] for _, layers in images]
    widths = [max((t[c].width for t in tiles if t[c]), default=0) for c in range(len(scales))]
    heights = [max((t.height for t in row if t), default=0) for row in tiles]
    label = 60
    W = label + sum(widths) + 8 * len(scales) + 8
    H = 20 + sum(heights) + 6 * len(tiles) + 8
    img = Image.new("RGB", (W, H), (20, 20, 22))
    d = ImageDraw.Draw(img)
    x = label
    for c, s in enumerate(scales):
        d.text((x, 4), "x%g" % s, fill=(200, 200, 200))
        x += widths[c] + 8
    y = 20
    for (index, _), row, hgt in zip(images, tiles, heights):
        names = [n or '""' for n, a, b in ranges if a <= index <= b]
        d.text((4, y), "%d %s" % (index, " ".join(names)[:8]), fill=(200, 200, 200))
        x = label
        for c, tile in enumerate(row):
            if tile:
                img.paste(tile, (x, y))
            x += widths[c] + 8
        y += hgt + 6
    img.save(out)


def main():
    args = sys.argv[1:]
    zoom = 4
    if "--palette" in args:  # --palette <file.pal> <colour of slot 0>[,<slot 1>...]
        i = args.index("--palette")
        colours = read_palette(args[i + 1])
        for slot, name in enumerate(args[i + 2].split(",")):
            SLOT_RAMPS[slot] = colours[name][1]
        del args[i:i + 3]
    if "--zoom" in args:
        i = args.index("--zoom")
        zoom = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    source, target = args
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(source)):
        if name.endswith(".is"):
            sheet(os.path.join(source, name), os.path.join(target, name[:-3] + ".png"), zoom)
            frames(os.path.join(source, name), os.path.join(target, name[:-3] + "-frames.png"), zoom)


if __name__ == "__main__":
    main()
