#!/usr/bin/env python3
"""PDF text and table extractor of the pdf_read tool.

Reads with pymupdf (fitz), or else with pypdfium2, takes tables from pdfplumber, and prints one
JSON object on standard output. The PDF comes on standard input, a file that the caller opened.
"""

import argparse
import base64
import io
import json
import math
import os
import sys

# The interpreter runs isolated, so the caller names the folders of the packages, which come after
# the system's.
sys.path += [folder for folder in os.environ.get("VELMAR_PYTHON_PACKAGES", "").split(":") if folder]

MIN_TEXT_CHARS = 50
SCAN_DPI = 200
POINTS_PER_INCH = 72
# A poster at the full resolution would take gigabytes.
MAX_SCAN_PIXELS = 40_000_000


def scan_scale(width, height):
    return min(SCAN_DPI / POINTS_PER_INCH, math.sqrt(MAX_SCAN_PIXELS / max(width * height, 1)))


def valid(text):
    """A font may map glyphs to lone surrogates, which no JSON reader takes."""
    return text.encode("utf-8", "replace").decode("utf-8")


def page_entry(index, text, scan_png):
    entry = {"number": index + 1, "text": valid(text), "is_scan": scan_png is not None}
    if scan_png is not None:
        entry["image_base64"] = base64.b64encode(scan_png).decode("ascii")
    return entry


def read_with_pymupdf(data, max_pages):
    import fitz

    # Some versions print their complaints to standard output.
    fitz.TOOLS.mupdf_display_errors(False)
    pages = []
    with fitz.open(stream=data, filetype="pdf") as document:
        if document.needs_pass:
            raise ValueError("the document is encrypted")
        for index in range(min(max_pages, len(document))):
            page = document[index]
            text = page.get_text().strip()
            png = None
            if len(text) < MIN_TEXT_CHARS and page.get_images(full=True):
                scale = scan_scale(page.rect.width, page.rect.height)
                png = page.get_pixmap(matrix=fitz.Matrix(scale, scale)).tobytes("png")
            pages.append(page_entry(index, text, png))
        return pages, len(document)


def read_with_pypdfium2(data, max_pages):
    import pypdfium2

    pages = []
    document = pypdfium2.PdfDocument(data)
    for index in range(min(max_pages, len(document))):
        page = document[index]
        text = page.get_textpage().get_text_range().strip()
        png = None
        if len(text) < MIN_TEXT_CHARS:
            buffer = io.BytesIO()
            page.render(scale=scan_scale(*page.get_size())).to_pil().save(buffer, format="PNG")
            png = buffer.getvalue()
        pages.append(page_entry(index, text, png))
    return pages, len(document)


def choose_engine():
    for module, name, read in (
        ("fitz", "pymupdf", read_with_pymupdf),
        ("pypdfium2", "pypdfium2", read_with_pypdfium2),
    ):
        try:
            __import__(module)
        except ImportError:
            continue
        return name, read
    return None, None


def markdown_table(table):
    rows = [table[0], ["---"] * len(table[0]), *table[1:]]
    lines = ("| " + " | ".join(str(cell or "") for cell in row) + " |\n" for row in rows)
    return valid("".join(lines))


def read_tables(data, max_pages):
    try:
        import pdfplumber
    except ImportError:
        return {"error": "pdfplumber not installed"}

    by_page = {}
    with pdfplumber.open(io.BytesIO(data)) as document:
        for number, page in enumerate(document.pages[:max_pages], 1):
            tables = [markdown_table(table) for table in page.extract_tables() if table and table[0]]
            if tables:
                by_page[str(number)] = tables
    return by_page


def extract(data, max_pages, mode):
    engine, read = choose_engine()
    if engine is None:
        hint = "pip install pymupdf"
        return {"error": f"No PDF engine available. Install pymupdf: {hint}", "install_hint": hint}

    pages, total = read(data, max_pages)
    return {
        "engine": engine,
        "pages": pages,
        "total_pages": total,
        "truncated": total > max_pages,
        "scan_pages": [page["number"] for page in pages if page["is_scan"]],
        "tables": {} if mode == "text" else read_tables(data, max_pages),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--max-pages", type=int, default=50)
    parser.add_argument("--mode", choices=["text", "tables", "full"], default="text")
    parser.add_argument("--page-markers", action="store_true", help="the caller draws them")
    arguments = parser.parse_args()
    data = sys.stdin.buffer.read()
    print(json.dumps(extract(data, arguments.max_pages, arguments.mode)))


if __name__ == "__main__":
    main()
