"""Writes the picture on standard input to standard output as a JPEG that fits a square box.

Arguments: <side> <quality>. Standard input is a file that the caller opened.
"""

import os
import sys

# The interpreter runs isolated, so the caller names the folders of the packages, which come after
# the system's.
sys.path += [folder for folder in os.environ.get("VELMAR_PYTHON_PACKAGES", "").split(":") if folder]

from PIL import Image  # noqa: E402

side, quality = sys.argv[1:]
image = Image.open(sys.stdin.buffer)
image.thumbnail((int(side), int(side)))
image.convert("RGB").save(sys.stdout.buffer, "JPEG", quality=int(quality))
