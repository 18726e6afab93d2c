#!/usr/bin/python3
"""Draws the logo's smaller roles from the splash logo, for each look, at 1x and 2x.

The splash pair (148 px, drawn at 2x as 296 px) is the one source; every other size is its 2x
file resampled with Lanczos on premultiplied alpha, so the soft edge keeps no dark fringe.
Run it again after the splash logo changes: python3 ui/scripts/make-logos.py
"""
from pathlib import Path

from PIL import Image

ROLES = {"unlock": 112, "header": 48, "icon": 40}
LOOKS = ("dark", "light")
folder = Path(__file__).resolve().parent.parent / "src" / "assets" / "logo"

for look in LOOKS:
    source = Image.open(folder / f"logo-{look}-splash@2x.png").convert("RGBA").convert("RGBa")
    for role, size in ROLES.items():
        for scale, suffix in ((1, ""), (2, "@2x")):
            px = size * scale
            out = source.resize((px, px), Image.Resampling.LANCZOS).convert("RGBA")
            out.save(folder / f"logo-{look}-{role}{suffix}.png", optimize=True)
