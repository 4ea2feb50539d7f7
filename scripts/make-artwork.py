#!/usr/bin/python3
"""Draws every picture of the resource bundle into app/resources/.

The pictures are committed; run this only to change the artwork:

    sudo apt-get install python3-pil
    /usr/bin/python3 scripts/make-artwork.py

Icons are drawn on a 100 x 100 design grid centred in the picture, at several
times the final size, then reduced so that edges come out smooth. They use
light strokes with one colour accent so they read on the black main-window
buttons as well as on the dark grey settings dialog.
"""

import math
import os
import struct

from PIL import Image, ImageDraw, ImageFilter

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "resources")
# The desktop icon of the installed program, in the hicolor theme's layout.
ICON_THEME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons",
                          "hicolor")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

WHITE = (240, 244, 248, 255)
ACCENT = (74, 144, 226, 255)
BRAND = (32, 74, 135, 255)
RED = (232, 72, 72, 255)
CLEAR = (0, 0, 0, 0)
STROKE = 7.0


class Canvas:
    """A supersampled RGBA picture addressed in design units (0..100 across the
    largest centred square). Drawing overwrites pixels, so CLEAR cuts gaps."""

    def __init__(self, width, height, supersample=4):
        self.size = (width, height)
        self.ss = supersample
        self.img = Image.new("RGBA", (width * supersample, height * supersample), CLEAR)
        self.draw = ImageDraw.Draw(self.img)
        side = min(width, height) * supersample
        self.unit = side / 100.0
        self.ox = (width * supersample - side) / 2.0
        self.oy = (height * supersample - side) / 2.0

    def p(self, x, y):
        return (self.ox + x * self.unit, self.oy + y * self.unit)

    def s(self, v):
        return v * self.unit

    def dot(self, x, y, r, fill):
        cx, cy = self.p(x, y)
        rr = self.s(r)
        self.draw.ellipse((cx - rr, cy - rr, cx + rr, cy + rr), fill=fill)

    def ring(self, x, y, r, fill, width=STROKE):
        cx, cy = self.p(x, y)
        outer = self.s(r + width / 2.0)
        self.draw.ellipse((cx - outer, cy - outer, cx + outer, cy + outer),
                          outline=fill, width=max(1, round(self.s(width))))

    def ellipse_ring(self, x, y, rx, ry, fill, width=STROKE):
        cx, cy = self.p(x, y)
        ox, oy = self.s(rx + width / 2.0), self.s(ry + width / 2.0)
        self.draw.ellipse((cx - ox, cy - oy, cx + ox, cy + oy),
                          outline=fill, width=max(1, round(self.s(width))))

    def line(self, points, fill, width=STROKE, closed=False):
        pts = [self.p(x, y) for x, y in points]
        if closed:
            pts.append(pts[0])
            pts.append(pts[1])
        self.draw.line(pts, fill=fill, width=max(1, round(self.s(width))), joint="curve")
        if not closed:
            for x, y in (points[0], points[-1]):
                self.dot(x, y, width / 2.0, fill)
        else:
            for x, y in points:
                self.dot(x, y, width / 2.0, fill)

    def polygon(self, points, fill):
        self.draw.polygon([self.p(x, y) for x, y in points], fill=fill)

    def rect(self, x0, y0, x1, y1, r, fill=None, outline=None, width=STROKE):
        if outline is not None:
            h = width / 2.0
            a, b = self.p(x0 - h, y0 - h)
            c, d = self.p(x1 + h, y1 + h)
            self.draw.rounded_rectangle((a, b, c, d), radius=self.s(r + h),
                                        fill=fill, outline=outline,
                                        width=max(1, round(self.s(width))))
        else:
            a, b = self.p(x0, y0)
            c, d = self.p(x1, y1)
            self.draw.rounded_rectangle((a, b, c, d), radius=self.s(r), fill=fill)

    def arc(self, x, y, r, start, end, fill, width=STROKE, caps=True):
        """Angles in degrees, clockwise from three o'clock (screen y points down)."""
        if end < start:
            end += 360
        cx, cy = self.p(x, y)
        outer = self.s(r + width / 2.0)
        self.draw.arc((cx - outer, cy - outer, cx + outer, cy + outer), start, end,
                      fill=fill, width=max(1, round(self.s(width))))
        if caps:
            for a in (start, end):
                t = math.radians(a)
                self.dot(x + r * math.cos(t), y + r * math.sin(t), width / 2.0, fill)

    def arc_arrow(self, x, y, r, start, end, fill, width=STROKE, head=13.0):
        """An arc running clockwise from start to end with a head at end."""
        if end < start:
            end += 360
        # Stop the stroke short so its round cap hides under the head.
        shaft_end = end - math.degrees(head * 0.45 / r)
        self.arc(x, y, r, start, shaft_end, fill, width)
        t = math.radians(end)
        px, py = x + r * math.cos(t), y + r * math.sin(t)
        tx, ty = -math.sin(t), math.cos(t)
        nx, ny = math.cos(t), math.sin(t)
        base_x, base_y = px - tx * head * 0.55, py - ty * head * 0.55
        half = head * 0.62
        self.polygon([(px + tx * head * 0.55, py + ty * head * 0.55),
                      (base_x + nx * half, base_y + ny * half),
                      (base_x - nx * half, base_y - ny * half)], fill)

    def gear(self, x, y, r_tip, r_root, teeth, fill, tip_half=9.0, root_half=14.0, phase=0.0):
        step = 360.0 / teeth
        pts = []
        for i in range(0, 1440):
            a = i * 0.25
            d = abs(((a - phase) + step / 2.0) % step - step / 2.0)
            if d <= tip_half:
                r = r_tip
            elif d >= root_half:
                r = r_root
            else:
                k = (d - tip_half) / (root_half - tip_half)
                r = r_tip + (r_root - r_tip) * k
            t = math.radians(a)
            pts.append((x + r * math.cos(t), y + r * math.sin(t)))
        self.polygon(pts, fill)

    def result(self):
        return self.img.resize(self.size, Image.BOX)


def save(img, relpath):
    path = os.path.join(ROOT, relpath)
    img.save(path, optimize=True)


def draw_set1(c):
    c.gear(50, 50, 42, 32, 8, WHITE, phase=22.5)
    c.dot(50, 50, 18, CLEAR)
    c.dot(50, 50, 11, ACCENT)


def draw_eyephoto(c):
    c.rect(26, 12, 90, 64, 6, outline=ACCENT)
    c.rect(2, 26, 84, 92, 10, fill=CLEAR)
    c.rect(10, 32, 76, 86, 6, outline=WHITE)
    c.polygon([(18, 78), (35, 55), (46, 68), (55, 59), (68, 78)], ACCENT)
    c.dot(57, 46, 6, WHITE)


def draw_eyevideo(c):
    c.rect(12, 16, 88, 84, 6, outline=WHITE)
    c.line([(27, 16), (27, 84)], WHITE, STROKE * 0.7)
    c.line([(73, 16), (73, 84)], WHITE, STROKE * 0.7)
    for y in (25, 39, 53, 67):
        c.rect(16, y, 22.5, y + 7, 1.5, fill=WHITE)
        c.rect(77.5, y, 84, y + 7, 1.5, fill=WHITE)
    c.line([(42, 37), (42, 63), (62, 50)], ACCENT, 5, closed=True)
    c.polygon([(42, 37), (42, 63), (62, 50)], ACCENT)


def draw_makevideo(c):
    c.rect(8, 27, 64, 73, 9, outline=WHITE)
    c.line([(70, 44), (91, 31), (91, 69), (70, 56)], WHITE, closed=True)
    c.polygon([(70, 44), (91, 31), (91, 69), (70, 56)], WHITE)
    c.dot(36, 50, 12, RED)


def draw_makephoto(c):
    c.line([(29, 30), (36, 18), (64, 18), (71, 30)], WHITE)
    c.rect(8, 30, 92, 84, 10, outline=WHITE)
    c.ring(50, 57, 17, WHITE)
    c.dot(50, 57, 9, ACCENT)
    c.dot(80, 43, 4, ACCENT)


def draw_stop1(c):
    c.ring(50, 50, 40, WHITE)
    c.rect(35.5, 31, 45, 69, 3, fill=ACCENT)
    c.rect(55, 31, 64.5, 69, 3, fill=ACCENT)


def draw_camera1(c):
    w = 6.0
    c.line([(39, 40), (43, 33), (57, 33), (61, 40)], WHITE, w)
    c.rect(29, 40, 71, 68, 5, outline=WHITE, width=w)
    c.ring(50, 54, 7, WHITE, w)
    c.arc_arrow(50, 50, 41, 200, 330, ACCENT, STROKE, head=14)
    c.arc_arrow(50, 50, 41, 20, 150, ACCENT, STROKE, head=14)


def draw_refresh(c):
    c.arc_arrow(50, 50, 33, 205, 345, WHITE, STROKE * 1.1, head=17)
    c.arc_arrow(50, 50, 33, 25, 165, WHITE, STROKE * 1.1, head=17)
    c.dot(50, 50, 7, ACCENT)


def draw_fullscreen(c):
    for sx in (-1, 1):
        for sy in (-1, 1):
            cx, cy = 50 + sx * 38, 50 + sy * 38
            c.line([(cx - sx * 18, cy), (cx, cy), (cx, cy - sy * 18)], WHITE)
            c.line([(cx - sx * 5, cy - sy * 5), (50 + sx * 16, 50 + sy * 16)], WHITE)
    c.rect(43, 43, 57, 57, 3, fill=ACCENT)


def draw_about(c):
    c.ring(50, 50, 40, WHITE)
    c.dot(50, 29, 6, ACCENT)
    c.rect(44.5, 41, 55.5, 73, 3, fill=ACCENT)


def draw_shutdown(c):
    c.arc(50, 54, 33, 305, 235, WHITE, STROKE * 1.1)
    c.line([(50, 12), (50, 48)], RED, STROKE * 1.1)


def draw_exit(c):
    c.ring(50, 50, 40, WHITE)
    c.line([(35, 35), (65, 65)], RED, STROKE * 1.1)
    c.line([(65, 35), (35, 65)], RED, STROKE * 1.1)


def draw_fomertiver(c):
    body = [(8, 8), (68, 8), (84, 24), (84, 84), (8, 84)]
    c.line(body, WHITE, closed=True)
    c.line([(26, 8), (26, 30), (60, 30), (60, 8)], WHITE, STROKE * 0.8)
    c.rect(48, 14, 53, 24, 1, fill=ACCENT)
    c.rect(22, 50, 70, 84, 3, outline=WHITE, width=STROKE * 0.8)
    # The eraser sits over the label's corner, cut out of the disk with a gap.
    ex, ey, ang = 72, 74, math.radians(-40)
    ux, uy = math.cos(ang), math.sin(ang)
    vx, vy = -uy, ux

    def quad(a0, a1, b0, b1):
        return [(ex + ux * a + vx * b, ey + uy * a + vy * b)
                for a, b in ((a0, b0), (a1, b0), (a1, b1), (a0, b1))]

    c.polygon(quad(-27, 27, -15, 15), CLEAR)
    c.polygon(quad(-21, 0, -9, 9), ACCENT)
    c.line(quad(-21, 21, -9, 9), WHITE, 5, closed=True)
    c.polygon(quad(0, 21, -9, 9), WHITE)


def draw_langage(c):
    lw = STROKE * 0.75
    c.ellipse_ring(50, 50, 17, 40, ACCENT, lw)
    c.line([(50, 12), (50, 88)], ACCENT, lw)
    c.line([(12, 50), (88, 50)], ACCENT, lw)
    c.line([(18, 30), (82, 30)], ACCENT, lw)
    c.line([(18, 70), (82, 70)], ACCENT, lw)
    # The rim goes on last so the line ends tuck under it.
    c.ring(50, 50, 40, WHITE)


def draw_uodate(c):
    c.line([(12, 58), (12, 86), (88, 86), (88, 58)], WHITE)
    c.line([(50, 10), (50, 64)], ACCENT, STROKE * 1.1)
    c.line([(30, 45), (50, 65), (70, 45)], ACCENT, STROKE * 1.1)


def draw_screen_set(c):
    for y, knob in ((24, 66), (50, 34), (76, 58)):
        c.line([(12, y), (88, y)], WHITE)
        c.dot(knob, y, 14, CLEAR)
        c.dot(knob, y, 10, ACCENT)


def document(c, x0, x1):
    fold = 18
    c.line([(x0, 8), (x1 - fold, 8), (x1, 8 + fold), (x1, 92), (x0, 92)], WHITE, closed=True)
    c.line([(x1 - fold, 8), (x1 - fold, 8 + fold), (x1, 8 + fold)], WHITE, STROKE * 0.8)


def draw_report(c):
    document(c, 20, 80)
    lw = STROKE * 0.8
    c.line([(32, 44), (68, 44)], ACCENT, lw)
    c.line([(32, 58), (68, 58)], ACCENT, lw)
    c.line([(32, 72), (54, 72)], ACCENT, lw)


def draw_vi_report(c):
    document(c, 10, 68)
    lw = STROKE * 0.8
    c.line([(21, 42), (56, 42)], ACCENT, lw)
    c.line([(21, 56), (44, 56)], ACCENT, lw)
    c.line([(21, 70), (36, 70)], ACCENT, lw)
    lx, ly, lr = 64, 64, 15
    c.dot(lx, ly, lr + STROKE / 2 + 5, CLEAR)
    c.line([(lx + 12, ly + 12), (91, 91)], CLEAR, STROKE * 1.4 + 8)
    c.dot(lx, ly, lr, (74, 144, 226, 110))
    c.ring(lx, ly, lr, WHITE)
    c.line([(lx + 13, ly + 13), (89, 89)], WHITE, STROKE * 1.4)


def draw_set(c):
    c.gear(40, 58, 38, 29, 9, WHITE, tip_half=7.5, root_half=12.0, phase=10)
    c.dot(40, 58, 15, CLEAR)
    c.dot(40, 58, 9, ACCENT)
    c.dot(79, 22, 24, CLEAR)
    c.gear(79, 22, 19, 14, 7, ACCENT, tip_half=9.0, root_half=15.0)
    c.dot(79, 22, 7, CLEAR)


def draw_logo5():
    size = 2008
    c = Canvas(size, size, supersample=2)
    full = c.img.size[0]
    # Brand-blue disc, lighter towards the top left like a lit lens barrel.
    grad = Image.new("RGBA", (full, full))
    gd = ImageDraw.Draw(grad)
    light, dark = (59, 123, 209), (24, 58, 110)
    for i in range(full):
        k = i / (full - 1)
        col = tuple(round(light[j] + (dark[j] - light[j]) * k) for j in range(3)) + (255,)
        gd.line([(0, i), (full, i)], fill=col)
    grad = grad.rotate(45, resample=Image.BICUBIC, expand=False, fillcolor=dark + (255,))
    mask = Image.new("L", (full, full), 0)
    md = ImageDraw.Draw(mask)
    m = c.s(2)
    md.ellipse((m, m, full - m, full - m), fill=255)
    c.img.paste(grad, (0, 0), mask)
    # Segmented white ring: the scope's lens mount.
    for start in (300, 60, 180):
        c.arc(50, 50, 38, start + 14, start + 106, WHITE, 5.5)
    c.dot(50, 50, 27, (10, 24, 46, 255))
    c.ring(50, 50, 25, (111, 179, 255, 255), 3.5)
    c.dot(50, 50, 13, (40, 98, 176, 255))
    c.dot(50, 50, 6.5, (10, 24, 46, 255))
    c.dot(41, 40, 5.5, WHITE)
    c.dot(60, 61, 2.2, (255, 255, 255, 170))
    logo = c.result()
    save(logo, "imgs/logo5.png")
    return logo


def draw_bg():
    w, h = 1125, 1838
    img = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(img)
    top, bottom = (246, 250, 254), (214, 230, 246)
    for y in range(h):
        k = y / (h - 1)
        d.line([(0, y), (w, y)], fill=tuple(round(top[j] + (bottom[j] - top[j]) * k)
                                            for j in range(3)) + (255,))
    shapes = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    sd = ImageDraw.Draw(shapes)
    sd.ellipse((560, -380, 1500, 560), fill=(32, 74, 135, 16))
    sd.ellipse((-300, 60, 420, 780), fill=(74, 144, 226, 12))
    sd.ellipse((-420, 1180, 700, 2300), fill=(32, 74, 135, 20))
    wave = []
    for x in range(0, w + 1, 5):
        wave.append((x, 1420 + 70 * math.sin(x / w * 2 * math.pi + 0.6)))
    sd.polygon(wave + [(w, h), (0, h)], fill=(255, 255, 255, 70))
    wave2 = [(x, 1560 + 55 * math.sin(x / w * 2 * math.pi + 2.4)) for x in range(0, w + 1, 5)]
    sd.polygon(wave2 + [(w, h), (0, h)], fill=(74, 144, 226, 22))
    shapes = shapes.filter(ImageFilter.GaussianBlur(6))
    img = Image.alpha_composite(img, shapes).convert("RGB")
    img.save(os.path.join(ROOT, "imgs/bg.png"), optimize=True)


def write_theme_icons(logo):
    for side in ICON_SIZES:
        folder = os.path.join(ICON_THEME, "%dx%d" % (side, side), "apps")
        os.makedirs(folder, exist_ok=True)
        logo.resize((side, side), Image.LANCZOS).save(os.path.join(folder, "orvik-station.png"),
                                                      optimize=True)


def write_ico(img, path):
    """A single 128 x 128 entry as a 32-bit BGRA bitmap with its AND mask."""
    w, h = img.size
    px = img.load()
    rows = []
    for y in range(h - 1, -1, -1):
        rows.append(b"".join(struct.pack("BBBB", px[x, y][2], px[x, y][1], px[x, y][0],
                                         px[x, y][3]) for x in range(w)))
    xor = b"".join(rows)
    mask_stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(w):
            if px[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    data = header + xor + bytes(mask)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), 6 + 16)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + data)


ICONS = [
    ("imgs/set1.png", 295, 295, draw_set1),
    ("imgs/eyephoto.png", 295, 295, draw_eyephoto),
    ("imgs/eyevideo.png", 295, 295, draw_eyevideo),
    ("imgs/makevideo.png", 295, 295, draw_makevideo),
    ("imgs/makephoto.png", 295, 295, draw_makephoto),
    ("imgs/stop1.png", 295, 295, draw_stop1),
    ("imgs/camera1.png", 295, 295, draw_camera1),
    ("imgs/refresh.png", 200, 200, draw_refresh),
    ("imgs/FullScreen.png", 200, 200, draw_fullscreen),
    ("imgs/about.png", 200, 200, draw_about),
    ("shutdown.png", 200, 200, draw_shutdown),
    ("exit.png", 373, 340, draw_exit),
    ("fomertiver.png", 260, 260, draw_fomertiver),
    ("langage.png", 477, 514, draw_langage),
    ("uodate.png", 264, 248, draw_uodate),
    ("screen_set.png", 200, 200, draw_screen_set),
    ("report.png", 200, 200, draw_report),
    ("vi_report.png", 200, 200, draw_vi_report),
    ("set.png", 353, 330, draw_set),
]


def main():
    for relpath, w, h, fn in ICONS:
        c = Canvas(w, h)
        fn(c)
        save(c.result(), relpath)
    logo = draw_logo5()
    write_ico(logo.resize((128, 128), Image.LANCZOS), os.path.join(ROOT, "logo2.ico"))
    write_theme_icons(logo)
    draw_bg()


if __name__ == "__main__":
    main()
