"""Writes a workbook of one large sheet: a header, then the given number of rows of four columns."""

import os
import sys
import zipfile

MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
RELATIONS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE = "http://schemas.openxmlformats.org/package/2006/relationships"
path, count = sys.argv[1], int(sys.argv[2])


def row(number, cells):
    return f'<row r="{number}">{"".join(cells)}</row>'


header = row(1, [f'<c r="{column}1" t="inlineStr"><is><t>{name}</t></is></c>'
                 for column, name in zip("ABCD", ("Item", "Quantity", "Price", "Total"))])
rows = "".join(
    row(n, [f'<c r="A{n}" t="s"><v>{n - 2}</v></c>', f'<c r="B{n}"><v>{n % 97}</v></c>',
            f'<c r="C{n}"><v>{n % 13}.25</v></c>', f'<c r="D{n}"><f>B{n}*C{n}</f><v>{(n % 97) * (n % 13 + 0.25)}</v></c>'])
    for n in range(2, count + 2))
strings = "".join(f"<si><t>Item {n}</t></si>" for n in range(1, count + 1))

os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
    book.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    book.writestr("_rels/.rels", f'<Relationships xmlns="{PACKAGE}"><Relationship Id="rId1" '
                  f'Type="{RELATIONS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    book.writestr("xl/workbook.xml", f'<workbook {MAIN} xmlns:r="{RELATIONS}"><sheets>'
                  '<sheet name="Orders" sheetId="1" r:id="rId1"/></sheets></workbook>')
    book.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PACKAGE}">'
                  f'<Relationship Id="rId1" Type="{RELATIONS}/worksheet" Target="worksheets/orders.xml"/>'
                  f'<Relationship Id="rId2" Type="{RELATIONS}/sharedStrings" Target="sharedStrings.xml"/>'
                  '</Relationships>')
    book.writestr("xl/sharedStrings.xml", f'<sst {MAIN} count="{count}">{strings}</sst>')
    book.writestr("xl/worksheets/orders.xml", f"<worksheet {MAIN}><sheetData>{header}{rows}</sheetData></worksheet>")
