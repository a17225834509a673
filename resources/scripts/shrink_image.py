"""Writes a picture as a JPEG that fits a square box: <source> <target> <side> <quality>."""

import sys

from PIL import Image

source, target, side, quality = sys.argv[1:]
image = Image.open(source)
image.thumbnail((int(side), int(side)))
image.convert("RGB").save(target, "JPEG", quality=int(quality))
