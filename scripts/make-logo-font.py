#!/usr/bin/python3
"""Writes qx_logo.ttf: the program's logo (U+E400) and the seven shape icons
(U+E800 Spot, U+E801 Bloom, U+E802 Contour, U+E803 Fill, U+E804 Bed,
U+E805 Clip, U+E806 Scatter) as plain outlines.

usage: make-logo-font.py OUTPUT.ttf   (needs Debian's python3-fonttools)
"""
import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ADVANCE = 1000
ASCENT, DESCENT = 800, -200
# Icons sit on the baseline and reach the cap height.
TOP = 720


def rect(pen, x0, y0, x1, y1, hole=False):
    # TrueType fills clockwise contours; holes run the other way.
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if hole:
        points.reverse()
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def circle(pen, cx, cy, r, hole=False, steps=32):
    points = [(round(cx + r * math.sin(2 * math.pi * i / steps)), round(cy + r * math.cos(2 * math.pi * i / steps)))
              for i in range(steps)]
    if hole:
        points.reverse()
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def polygon(pen, points):
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def logo(pen):
    # Warp and weft: three threads under one bar.
    rect(pen, 120, TOP - 140, 880, TOP)
    for x in (160, 430, 700):
        rect(pen, x, 0, x + 140, TOP - 180)


def spot(pen):
    circle(pen, 500, TOP / 2, 260)


def bloom(pen):
    circle(pen, 500, TOP / 2, 360)
    circle(pen, 500, TOP / 2, 250, hole=True)
    circle(pen, 500, TOP / 2, 130)


def contour(pen):
    # A rising and falling band.
    top = [(100, 200), (300, 560), (500, 380), (700, 620), (900, 260)]
    bottom = [(x, y - 130) for x, y in reversed(top)]
    polygon(pen, top + bottom)


def fill(pen):
    rect(pen, 140, 60, 860, TOP - 60)


def bed(pen):
    for i in range(3):
        y = 60 + i * 220
        rect(pen, 120, y, 880, y + 150)


def clip(pen):
    rect(pen, 100, 80, 900, TOP - 80)
    rect(pen, 180, 160, 820, TOP - 160, hole=True)
    polygon(pen, [(420, 220), (420, TOP - 220), (620, TOP / 2)])


def scatter(pen):
    for cx, cy in ((220, 560), (520, 620), (780, 480), (380, 320), (680, 200), (200, 120)):
        rect(pen, cx - 75, cy - 75, cx + 75, cy + 75)


GLYPHS = [
    ("logo", 0xE400, logo),
    ("spot", 0xE800, spot),
    ("bloom", 0xE801, bloom),
    ("contour", 0xE802, contour),
    ("fill", 0xE803, fill),
    ("bed", 0xE804, bed),
    ("clip", 0xE805, clip),
    ("scatter", 0xE806, scatter),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    fb = FontBuilder(EM, isTTF=True)
    order = [".notdef"] + [name for name, _, _ in GLYPHS]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({code: name for name, code, _ in GLYPHS})
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    for name, _, draw in GLYPHS:
        pen = TTGlyphPen(None)
        draw(pen)
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    metrics = {}
    for name in order:
        glyph = glyphs[name]
        glyph.recalcBounds(fb.font["glyf"])
        metrics[name] = (ADVANCE, getattr(glyph, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "QX Logo", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    fb.setupPost()
    fb.save(sys.argv[1])


if __name__ == "__main__":
    main()
