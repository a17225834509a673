"""Writes a picture to standard output as a JPEG that fits a square box: <source> <side> <quality>."""

import os
import sys

# The interpreter runs isolated, so the caller names the folders of the packages, which come after
# the system's.
sys.path += [folder for folder in os.environ.get("VELMAR_PYTHON_PACKAGES", "").split(":") if folder]

from PIL import Image  # noqa: E402

source, side, quality = sys.argv[1:]
image = Image.open(source)
image.thumbnail((int(side), int(side)))
image.convert("RGB").save(sys.stdout.buffer, "JPEG", quality=int(quality))
