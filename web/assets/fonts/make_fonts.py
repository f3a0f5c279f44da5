#!/usr/bin/python3
"""Builds the page's two font subsets as WOFF 1.0 files.

Sources come from npm packages pinned in web/tools/package.json:
  - Hanken Grotesk: the variable latin file of @fontsource-variable/hanken-grotesk
    (weight axis 100..900), limited to 400..600. That file leaves out infinity,
    lozenge and the left/right arrows, so those glyphs are taken from the static
    400 and 600 instances of @expo-google-fonts/hanken-grotesk (cut from the same
    variable font) and given the 400 -> 600 difference as their weight variation.
  - VT323: the full static TTF of @expo-google-fonts/vt323.

Usage (Debian python3-fonttools and python3-brotli):
  (cd web/tools && npm ci) && /usr/bin/python3 web/assets/fonts/make_fonts.py
"""

import io
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.varLib import instancer

HERE = os.path.dirname(os.path.abspath(__file__))
MODULES = os.path.join(HERE, "..", "..", "tools", "node_modules")

HANKEN_VARIABLE = "@fontsource-variable/hanken-grotesk/files/hanken-grotesk-latin-wght-normal.woff2"
HANKEN_400 = "@expo-google-fonts/hanken-grotesk/400Regular/HankenGrotesk_400Regular.ttf"
HANKEN_600 = "@expo-google-fonts/hanken-grotesk/600SemiBold/HankenGrotesk_600SemiBold.ttf"
VT323_STATIC = "@expo-google-fonts/vt323/400Regular/VT323_400Regular.ttf"

# Coverage shared by both fonts.
COMMON = (
    list(range(0x20, 0x7F))
    + list(range(0xA0, 0x100))
    + [
        0x2013, 0x2014,  # en and em dash
        0x2018, 0x2019, 0x201A,  # single curly quotes, low single quote
        0x201C, 0x201D,  # double curly quotes
        0x2022, 0x2026,  # bullet, ellipsis
        0x2212, 0x221E, 0x25CA,  # minus, infinity, lozenge
    ]
)
ARROWS = [0x2190, 0x2192]

WEIGHT_MIN, WEIGHT_MAX = 400, 600


def source(rel):
    path = os.path.join(MODULES, rel)
    if not os.path.exists(path):
        sys.exit(f"make_fonts: {path} is missing; run 'npm ci' in web/tools first")
    return path


def outline_and_phantoms(font, name):
    """Point coordinates of a glyph followed by its four phantom points."""
    glyf = font["glyf"]
    coords, _, _ = glyf[name].getCoordinates(glyf)
    advance, lsb = font["hmtx"][name]
    x_min = getattr(glyf[name], "xMin", 0)
    origin = x_min - lsb
    return list(coords) + [(origin, 0), (origin + advance, 0), (0, 0), (0, 0)]


def add_two_master_glyphs(vf, light, heavy, codepoints):
    """Gives `vf` (weight axis already limited so +1 is the heavy master) the glyphs
    for `codepoints`, copied from the light static and varied towards the heavy one."""
    glyf, gvar = vf["glyf"], vf["gvar"]
    variations = {}
    for name in vf.getGlyphOrder():
        try:
            variations[name] = gvar.variations[name]
        except KeyError:
            variations[name] = []
    gvar.variations = variations
    light_cmap, vf_cmap = light.getBestCmap(), vf.getBestCmap()
    order = list(vf.getGlyphOrder())
    for cp in codepoints:
        if cp in vf_cmap:
            continue
        name = light_cmap[cp]
        a = outline_and_phantoms(light, name)
        b = outline_and_phantoms(heavy, name)
        if len(a) != len(b) or light["glyf"][name].isComposite():
            sys.exit(f"make_fonts: glyph {name} differs in structure between the masters")
        if name not in glyf.glyphs:
            glyf.glyphs[name] = light["glyf"][name]
            vf["hmtx"].metrics[name] = light["hmtx"][name]
            order.append(name)
        deltas = [(round(bx - ax), round(by - ay)) for (ax, ay), (bx, by) in zip(a, b)]
        if any(d != (0, 0) for d in deltas):
            gvar.variations[name] = [TupleVariation({"wght": (0.0, 1.0, 1.0)}, deltas)]
        else:
            gvar.variations[name] = []
        for table in vf["cmap"].tables:
            if table.isUnicode():
                table.cmap[cp] = name
    vf.setGlyphOrder(order)
    glyf.glyphOrder = order
    # The advance widths of the added glyphs vary through their phantom points;
    # a metrics variation table would have to list them too, so leave it out.
    if "HVAR" in vf:
        del vf["HVAR"]


def reload(font):
    """Round trip through bytes so that every table is rebuilt from its compiled form."""
    data = io.BytesIO()
    font.save(data)
    data.seek(0)
    return TTFont(data, recalcTimestamp=False)


def subset_to_woff(font, codepoints, out_path):
    options = subset.Options()
    options.flavor = "woff"
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)
    missing = [hex(cp) for cp in codepoints if cp not in font.getBestCmap()]
    if missing:
        sys.exit(f"make_fonts: {os.path.basename(out_path)} lacks {missing}")
    font.flavor = "woff"
    font.save(out_path)
    print(f"{os.path.relpath(out_path)}: {os.path.getsize(out_path)} bytes, "
          f"{len(font.getGlyphOrder())} glyphs")


def check_weight(path, static, weight):
    """The subset instanced at `weight` must match the static instance of that weight
    for every character it maps (within one unit of rounding)."""
    inst = instancer.instantiateVariableFont(TTFont(path), {"wght": weight})
    inst_cmap, static_cmap = inst.getBestCmap(), static.getBestCmap()
    worst = 0
    for cp, name in inst_cmap.items():
        other = static_cmap[cp]
        worst = max(worst, abs(inst["hmtx"][name][0] - static["hmtx"][other][0]))
        ca = inst["glyf"][name].getCoordinates(inst["glyf"])[0]
        cb = static["glyf"][other].getCoordinates(static["glyf"])[0]
        if len(ca) != len(cb):
            sys.exit(f"make_fonts: U+{cp:04X} has a different outline at weight {weight}")
        worst = max([worst] + [max(abs(p[0] - q[0]), abs(p[1] - q[1])) for p, q in zip(ca, cb)])
    if worst > 1:
        sys.exit(f"make_fonts: weight {weight} is off by {worst} units")


def main():
    light = TTFont(source(HANKEN_400), recalcTimestamp=False)
    heavy = TTFont(source(HANKEN_600), recalcTimestamp=False)
    vf = TTFont(source(HANKEN_VARIABLE), recalcTimestamp=False)
    vf = reload(instancer.instantiateVariableFont(vf, {"wght": (WEIGHT_MIN, WEIGHT_MAX)}))
    add_two_master_glyphs(vf, light, heavy, COMMON + ARROWS)
    vf = reload(vf)
    hanken_out = os.path.join(HERE, "hanken-grotesk.woff")
    subset_to_woff(vf, COMMON + ARROWS, hanken_out)
    check_weight(hanken_out, light, WEIGHT_MIN)
    check_weight(hanken_out, heavy, WEIGHT_MAX)

    vt = TTFont(source(VT323_STATIC), recalcTimestamp=False)
    subset_to_woff(vt, COMMON, os.path.join(HERE, "vt323.woff"))


if __name__ == "__main__":
    main()
