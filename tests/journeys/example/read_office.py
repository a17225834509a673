"""Prints what a journey checks in an Office file, as JSON, read with other code than the product's.

    read_office.py tracked contract.docx   -> {"inserted": [...], "deleted": [...]}
    read_office.py rows book.xlsx          -> [[cell, ...], ...] of the first sheet
"""

import json
import sys
import zipfile

import openpyxl
from lxml import etree

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def texts_of(body, change, text):
    return ["".join(t.text or "" for t in c.iter(W + text)) for c in body.iter(W + change)]


def tracked(path):
    with zipfile.ZipFile(path) as package:
        body = etree.fromstring(package.read("word/document.xml"))
    return {"inserted": texts_of(body, "ins", "t"), "deleted": texts_of(body, "del", "delText")}


def rows(path):
    sheet = openpyxl.load_workbook(path).worksheets[0]
    return [list(row) for row in sheet.iter_rows(values_only=True)]


kind, path = sys.argv[1:]
print(json.dumps({"tracked": tracked, "rows": rows}[kind](path)))
