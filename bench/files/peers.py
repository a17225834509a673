"""Makes the benchmarks' documents, and reads them with the usual Python libraries."""

import collections
import datetime
import json
import sys
import time
import warnings
import zipfile

import docx
import openpyxl

warnings.simplefilter("ignore")


def make_xlsx(path, rows):
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Data")
    for i in range(int(rows)):
        words = [f"Customer {i % 5000}", f"Region {i % 7}", "open"]
        sheet.append([i, *words, *(round(i * 1.37 + k, 2) for k in range(6))])
    book.save(path)


def make_docx(path, paragraphs):
    document = docx.Document()
    last = document.add_paragraph()
    for i in range(int(paragraphs)):
        paragraph = last.insert_paragraph_before(f"Clause {i}: the supplier shall deliver the goods ")
        paragraph.add_run("within thirty days.").bold = True
    document.save(path)


def write_inflating(archive, name, head, size, tail, texts=1, text_head="", text_tail=""):
    """An entry of `texts` texts of `size` bytes of "a", each between `text_head` and `text_tail`,
    all between `head` and `tail`, written block by block."""
    with archive.open(name, "w", force_zip64=True) as entry:
        entry.write(head.encode())
        block = b"a" * (1 << 20)
        for _ in range(texts):
            entry.write(text_head.encode())
            for _ in range(size >> 20):
                entry.write(block)
            entry.write(text_tail.encode())
        entry.write(tail.encode())


def make_hostile(folder):
    """A .docx of about 1 MB whose one run inflates to 1 GiB, an .xlsx with one 900 MB shared
    string, one with seven of 60 MiB that twelve cells show, a .docx of twelve runs of 60 MiB, and a
    .docx whose styles inflate to 500 MiB."""
    with zipfile.ZipFile(f"{folder}/run.docx", "w", zipfile.ZIP_DEFLATED) as archive:
        write_inflating(archive, "word/document.xml", "<w:document><w:body><w:p><w:r><w:t>",
                        1 << 30, "</w:t></w:r></w:p></w:body></w:document>")
    with zipfile.ZipFile(f"{folder}/string.xlsx", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("xl/workbook.xml",
                         '<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>')
        archive.writestr("xl/_rels/workbook.xml.rels",
                         '<R><Relationship Id="r1" Target="worksheets/sheet1.xml"/></R>')
        archive.writestr("xl/worksheets/sheet1.xml",
                         '<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                         "</sheetData></worksheet>")
        write_inflating(archive, "xl/sharedStrings.xml", "<sst><si><t>", 900 << 20,
                        "</t></si></sst>")
    with zipfile.ZipFile(f"{folder}/many.xlsx", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("xl/workbook.xml",
                         '<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>')
        archive.writestr("xl/_rels/workbook.xml.rels",
                         '<R><Relationship Id="r1" Target="worksheets/sheet1.xml"/></R>')
        cells = "".join(f'<c r="{chr(65 + i)}1" t="s"><v>{i % 7}</v></c>' for i in range(12))
        archive.writestr("xl/worksheets/sheet1.xml",
                         f'<worksheet><sheetData><row r="1">{cells}</row></sheetData></worksheet>')
        write_inflating(archive, "xl/sharedStrings.xml", "<sst>", 60 << 20, "</sst>", 7,
                        "<si><t>", "</t></si>")
    with zipfile.ZipFile(f"{folder}/runs.docx", "w", zipfile.ZIP_DEFLATED) as archive:
        write_inflating(archive, "word/document.xml", "<w:document><w:body>", 60 << 20,
                        "</w:body></w:document>", 12, "<w:p><w:r><w:t>", "</w:t></w:r></w:p>")
    with zipfile.ZipFile(f"{folder}/styles.docx", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("word/document.xml",
                         "<w:document><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body>"
                         "</w:document>")
        write_inflating(archive, "word/styles.xml", '<w:styles><w:style w:styleId="', 500 << 20,
                        '"/></w:styles>')


def print_ms(work):
    start = time.perf_counter()
    work()
    print((time.perf_counter() - start) * 1000, end="")


def time_xlsx(path):
    def read():
        for _ in openpyxl.load_workbook(path, read_only=True).active.iter_rows(values_only=True):
            pass

    print_ms(read)


def time_docx(path):
    print_ms(lambda: [paragraph.text for paragraph in docx.Document(path).paragraphs])


def cell_difference(ours, theirs):
    if ours is None:
        return "a blank text is dropped" if not str(theirs).strip() else "missing"
    if isinstance(theirs, (datetime.date, datetime.time, datetime.timedelta)):
        if not isinstance(ours, str):
            return "a time without a date format stays a number"
        if isinstance(theirs, datetime.timedelta):
            return "a duration reads as a time or a date"
        if is_number(ours):
            return "a serial before 1900 stays a number"
        if theirs.microsecond >= 500_000 and isinstance(theirs, datetime.datetime):
            theirs += datetime.timedelta(seconds=1)
        text = theirs.replace(microsecond=0).isoformat()
        return None if text in (ours, ours + "T00:00:00") else "date"
    if ours == theirs or (isinstance(theirs, int) and ours == float(theirs)):
        return None
    if isinstance(ours, str) and isinstance(theirs, str):
        if ours == theirs.strip():
            return "outer white space is trimmed"
        return "white space" if ours.split() == theirs.split() else "text"
    return "value"


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def compare_xlsx(path, sheets):
    book = openpyxl.load_workbook(path, data_only=True)
    theirs = {sheet.title: sheet for sheet in book.worksheets}
    for sheet in book.worksheets:
        ours = {(row, col): value for row, col, value in sheets.get(sheet.title, [])}
        for (row, col), cell in sheet._cells.items():
            if cell.value not in (None, ""):
                value = ours.get((row - 1, col - 1))
                yield cell_difference(value, cell.value), value, cell.value
    # Values that the peer lacks count too, or a sheet that it drops would pass unseen.
    for title, cells in sheets.items():
        sheet = theirs.get(title)
        for row, col, value in cells:
            cell = sheet._cells.get((row + 1, col + 1)) if sheet else None
            if value != "" and (cell is None or cell.value in (None, "")):
                yield "the peer has no value", value, None


def compare_docx(path, paragraphs):
    ours = {" ".join(text.split()) for text in paragraphs}
    letters = ["".join(text.split()) for text in paragraphs]
    for paragraph in docx.Document(path).paragraphs:
        text = " ".join(paragraph.text.split())
        if text in ours:
            yield None, text, text
        elif text:
            wanted = text.replace(" ", "")
            within = any(all(c in rest for c in wanted) for rest in map(iter, letters))
            yield f"ours has more: {unread_by_peer(paragraph)}" if within else "text", None, text


# What python-docx leaves out of a paragraph's text: all but its own runs' text, tabs and breaks.
UNREAD_BY_PEER = {"hyperlink": "links", "fldSimple": "fields", "sdt": "content controls",
                  "smartTag": "smart tags", "customXml": "custom XML", "ins": "insertions",
                  "moveTo": "insertions", "txbxContent": "text boxes", "oMath": "math"}


def unread_by_peer(paragraph):
    names = {element.tag.rsplit("}", 1)[-1] for element in paragraph._p.iter()}
    kinds = dict.fromkeys(kind for name, kind in UNREAD_BY_PEER.items() if name in names)
    return ", ".join(kinds) or "something else"


def compare(kind, dump):
    """Prints how many values agree, and each kind of difference with an example."""
    counts, examples, files = collections.Counter(), {}, 0
    with open(dump, encoding="utf-8") as source:
        readings = json.load(source)
    for path, ours in readings.items():
        try:
            results = list((compare_xlsx if kind == "xlsx" else compare_docx)(path, ours))
        except Exception:  # The peer does not open every file.
            continue
        files += 1
        for difference, mine, theirs in results:
            counts[difference] += 1
            examples.setdefault(difference, {})[path.rsplit("/", 1)[-1]] = (mine, theirs)
    peer = "openpyxl" if kind == "xlsx" else "python-docx"
    agree, total = counts[None], sum(counts.values())
    # Without the real documents (VELMAR_CORPUS names them when they lie elsewhere), nothing was
    # compared.
    met = total > 0 and agree == total
    print(f"{'met ' if met else 'MISS'} {kind} values that agree with {peer}: "
          f"{agree} of {total} in {files} files (target: all)"
          + ("" if total else "; no real documents were found"))
    for difference in filter(None, counts):
        print(f"  {counts[difference]} x {difference}")
        for name, (mine, theirs) in list(examples[difference].items())[:5]:
            print(f"    {name}: {mine!r:.60} against {theirs!r:.60}")


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
