#!/usr/bin/python3
"""Renders the Time knob's face: a near-white, coarsely textured disc seen from
above, transparent outside the circle, as a 560 x 560 lossy WebP with a separate
alpha channel of about 45 KB.

The RNG is seeded, so the same picture comes out every time.
Usage (Debian python3-pil, python3-numpy and webp):
  /usr/bin/python3 web/assets/make_picture.py [--png preview.png]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

SIZE = 560
SEED = 20260
TARGET_BYTES = 45 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "quorl.webp")


def smooth_noise(rng, cells, size=SIZE):
    """Random values on a cells x cells grid, bicubically stretched to size x size."""
    grid = rng.standard_normal((cells, cells)).astype(np.float32)
    img = Image.fromarray(grid, mode="F").resize((size, size), Image.BICUBIC)
    return np.asarray(img, dtype=np.float32)


def fbm(rng, octaves):
    """Sum of noise layers; `octaves` lists (cells, amplitude)."""
    total = np.zeros((SIZE, SIZE), np.float32)
    for cells, amp in octaves:
        total += amp * smooth_noise(rng, cells)
    return total


def blobs(rng, count, r_min, r_max, depth_min, depth_max):
    """Sum of `count` round Gaussian bumps at random places (negative depth = pits)."""
    field = np.zeros((SIZE, SIZE), np.float32)
    for _ in range(count):
        r = rng.uniform(r_min, r_max)
        cx, cy = rng.uniform(0, SIZE, 2)
        depth = rng.uniform(depth_min, depth_max)
        # Slightly oval and turned, so no two look alike.
        sx, sy = r, r * rng.uniform(0.6, 1.0)
        a = rng.uniform(0, np.pi)
        x0, x1 = int(max(cx - 3 * r, 0)), int(min(cx + 3 * r + 1, SIZE))
        y0, y1 = int(max(cy - 3 * r, 0)), int(min(cy + 3 * r + 1, SIZE))
        if x0 >= x1 or y0 >= y1:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1].astype(np.float32)
        dx, dy = xx - cx, yy - cy
        u = dx * np.cos(a) + dy * np.sin(a)
        v = -dx * np.sin(a) + dy * np.cos(a)
        field[y0:y1, x0:x1] += depth * np.exp(-0.5 * ((u / sx) ** 2 + (v / sy) ** 2))
    return field


def render():
    rng = np.random.default_rng(SEED)
    c = (SIZE - 1) / 2.0
    radius = SIZE / 2.0 - 1.0
    yy, xx = np.mgrid[0:SIZE, 0:SIZE].astype(np.float32)
    dist = np.hypot(xx - c, yy - c)
    rn = dist / radius  # 0 at the centre, 1 at the rim

    # Height: coarse grain over a gently rolling surface, with pits and a few lumps.
    height = fbm(rng, [(6, 2.2), (14, 1.4), (35, 0.9), (80, 0.6), (180, 0.45), (400, 0.3)])
    grit = rng.standard_normal((SIZE, SIZE)).astype(np.float32)
    grit = np.asarray(Image.fromarray(grit, mode="F").resize((SIZE, SIZE), Image.BILINEAR))
    height += 0.35 * grit
    height += blobs(rng, 900, 1.2, 3.5, -2.6, -0.8)  # small pits
    height += blobs(rng, 60, 4.0, 11.0, -2.2, 1.8)  # larger dents and lumps
    height += blobs(rng, 9, 7.0, 15.0, -5.0, -3.0)  # a few shallow craters

    # The rim rounds off over the outer few percent, like a turned edge.
    edge = np.clip((rn - 0.93) / 0.07, 0.0, 1.0)
    height -= 26.0 * edge**2

    # Surface normal and light from the upper left, rather high.
    gy, gx = np.gradient(height)
    k = 0.55
    nx, ny, nz = -gx * k, -gy * k, np.ones_like(height)
    norm = np.sqrt(nx * nx + ny * ny + nz * nz)
    light = np.array([-0.42, -0.5, 0.76], np.float32)
    light /= np.linalg.norm(light)
    diffuse = (nx * light[0] + ny * light[1] + nz * light[2]) / norm
    shade = 0.42 + 0.58 * diffuse / light[2]

    # Albedo: near-white with faint warm mottling and a sprinkle of darker flecks.
    mottle = fbm(rng, [(5, 1.0), (12, 0.6), (30, 0.3)])
    mottle /= np.abs(mottle).max()
    flecks = blobs(rng, 140, 0.7, 1.8, 0.25, 0.7)
    inclusions = blobs(rng, 14, 1.8, 3.6, 0.22, 0.42)
    smudges = blobs(rng, 14, 12.0, 40.0, 0.04, 0.09)
    albedo = 1.0 - 0.035 * mottle - np.clip(flecks + inclusions, 0, 0.75) - smudges
    base = np.array([244.0, 241.0, 234.0], np.float32)
    tint = np.stack([np.ones_like(mottle), 1 - 0.006 * mottle, 1 - 0.018 * mottle], -1)

    # Soft shading towards the rim, a touch brighter to the upper left.
    vignette = 1.0 - 0.22 * np.clip((rn - 0.55) / 0.45, 0, 1) ** 2.2
    sheen = 1.0 + 0.05 * np.clip(1 - np.hypot(xx - c * 0.7, yy - c * 0.65) / (radius * 1.2), 0, 1)

    rgb = base * tint * (albedo * shade * vignette * sheen)[..., None]
    rgb = np.clip(rgb, 0, 255)

    # Anti-aliased circle: coverage of each pixel by the disc.
    alpha = np.clip(radius - dist + 0.5, 0.0, 1.0) * 255.0
    out = np.dstack([rgb, alpha]).round().astype(np.uint8)
    return Image.fromarray(out, mode="RGBA")


def encode(png_path, quality, out_path):
    subprocess.run(
        ["cwebp", "-quiet", "-q", str(quality), "-m", "6", "-alpha_q", "100",
         "-alpha_filter", "best", "-sharp_yuv", png_path, "-o", out_path],
        check=True)
    return os.path.getsize(out_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--png", help="also write the rendered picture as PNG here")
    parser.add_argument("--out", default=OUT)
    args = parser.parse_args()

    image = render()
    if args.png:
        image.save(args.png)
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "face.png")
        image.save(png)
        # Highest quality that stays within the size budget.
        lo, hi, best = 1, 100, None
        while lo <= hi:
            mid = (lo + hi) // 2
            size = encode(png, mid, os.path.join(tmp, "try.webp"))
            if size <= TARGET_BYTES:
                best, lo = mid, mid + 1
            else:
                hi = mid - 1
        if best is None:
            sys.exit("make_picture: even the lowest quality is over the size budget")
        size = encode(png, best, args.out)
    print(f"{os.path.relpath(args.out)}: {size} bytes, quality {best}")


if __name__ == "__main__":
    main()
