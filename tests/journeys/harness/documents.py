"""Writes one small document of each kind into the folder given as the argument."""

import os
import sys

import docx
import fitz
import openpyxl
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls
from openpyxl.chart import BarChart
from openpyxl.comments import Comment

os.chdir(sys.argv[1])

pdf = fitz.open()
for title in ("Lease agreement", "Signatures"):
    pdf.new_page(width=400, height=560).insert_text((40, 70), title, fontsize=24)
pdf.save("lease.PDF")
pdf[0].get_pixmap().save("scan.png")

word = docx.Document()
word.add_heading("Lease agreement", 1)
word.add_paragraph("The rent is due monthly.")
table = word.add_table(1, 2)
table.cell(0, 0).text, table.cell(0, 1).text = "Notice", "Three months"
link = word.part.relate_to("javascript:hacked=1", RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
run = "<w:r><w:t>Annex</w:t></w:r>"
word.add_paragraph()._p.append(parse_xml(f'<w:hyperlink {nsdecls("w", "r")} r:id="{link}">{run}</w:hyperlink>'))
word.save("lease.docx")

book = openpyxl.Workbook()
book.active["A1"], book.active["A10"], book.active["C10"] = "Budget", "Rent", 2400
book.active.merge_cells("A1:C1")
book.active["A10"].hyperlink = "https://example.com/"
book.active["C10"].comment = Comment("Net", "Ada")
book.active.add_chart(BarChart(), "E2")
book.save("budget.xlsx")
