import JSZip from 'jszip';
import { expect, test } from 'vitest';
import { viewerKind } from './kinds';
import type { Bytes } from './parts';
import { offlinePage } from './TextViews';
import { columnLetter, parseCsv } from './sheets';
import { convertWord, sanitize } from './word';
import { readFirstSheet } from './workbook';

test.each([
  ['report.PDF', '', 'pdf'],
  ['deck.pptx', 'application/pdf', 'unsupported'],
  ['DATA.CSV', 'text/plain', 'spreadsheet'],
  ['v1.2/notes', 'application/octet-stream', 'code'],
])('%s of type "%s" opens as %s', (filePath, mimeType, kind) => {
  expect(viewerKind({ filePath, mimeType })).toBe(kind);
});

test('CSV fields may be quoted, and columns are lettered as in a workbook', () => {
  expect(parseCsv('a,"b,\n""c""",""\r\n5" nail,')).toEqual([
    ['a', 'b,\n"c"', ''],
    ['5" nail', ''],
  ]);
  expect([25, 27, 702].map(columnLetter)).toEqual(['Z', 'AB', 'AAA']);
});

test("a document's HTML keeps nothing that could act in the window", () => {
  const page = document.createElement('div');
  page.append(
    sanitize(
      '<p class="fixed" onclick="x()"><a href="tel:1">a</a><img src="https://x.test/"></p>' +
        '<p style="background: url(https://x.test/)"><img src="data:," srcset="https://x.test/ 2x"></p>',
    ),
  );
  // Nor anything that would load from the network.
  expect(page.innerHTML).toBe('<p><a>a</a></p><p><img src="data:,"></p>');
});

test.each([
  ['<p>a', '{policy}<p>a'],
  ['\n<!DOCTYPE html>\n<html><p>a', '\n<!DOCTYPE html>{policy}\n<html><p>a'],
])("an HTML file's policy of no network comes before all of %j", (html, shown) => {
  const page = offlinePage(html);
  const policy =
    /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; [^"]*">/.exec(
      page,
    )?.[0];
  expect(policy).toBeDefined();
  expect(page.replace(policy ?? '', '{policy}')).toBe(shown);
});

/** A workbook of one sheet named Sheet1, with the XML of its `sheetData`. */
async function workbookOf(sheetData: string): Promise<Bytes> {
  const main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const relations = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const archive = new JSZip();
  archive.file(
    'xl/workbook.xml',
    `<workbook ${main} xmlns:r="${relations}"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>`,
  );
  archive.file(
    'xl/_rels/workbook.xml.rels',
    `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${relations}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
  );
  archive.file(
    'xl/worksheets/sheet1.xml',
    `<worksheet ${main}><sheetData>${sheetData}</sheetData></worksheet>`,
  );
  return new Uint8Array(await archive.generateAsync({ type: 'uint8array' }));
}

test('a formula shows its stored result, or its own text when it was saved without one', async () => {
  const bytes = await workbookOf(
    '<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c></row>' +
      '<row r="2"><c r="A2"><f>SUM(A1:A1)</f></c><c r="B2"><f>A1-2</f><v>0</v></c>' +
      '<c r="C2" t="b"><f>A1&gt;3</f><v>0</v></c></row>' +
      '<row r="3"><c r="A3"><f t="shared" ref="A3:A4" si="0">A1+1</f></c></row>' +
      '<row r="4"><c r="A4"><f t="shared" si="0"/></c></row>' +
      // As scripts write them: an empty value is no result; one of text may be an empty text.
      '<row r="5"><c r="A5"><f>SUM(A1)</f><v></v></c>' +
      '<c r="B5" t="str"><f>IF(A1&gt;1,"","x")</f><v></v></c><c r="C5" t="str"><f>IF(A1,"")</f><v/></c>' +
      '<c r="D5" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>' +
      '<c r="E5"><f t="array" ref="E5">A1*3</f><v>6</v></c><c r="F5"><f t="array" ref="F5">A1*5</f></c></row>',
  );
  expect(await readFirstSheet(bytes)).toEqual([
    ['2', '4'],
    ['=SUM(A1:A1)', '0', 'false'],
    ['=A1+1'],
    ['=A2+1'],
    ['=SUM(A1)', undefined, undefined, 'ab', '6', '=A1*5'],
  ]);
});

test('a workbook whose cells carry a prefix, in a sheet without a number, is read', async () => {
  const main = 'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const relations = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const archive = new JSZip();
  archive.file(
    'xl/workbook.xml',
    `<x:workbook ${main} xmlns:r="${relations}"><x:sheets><x:sheet name="Rates" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>`,
  );
  archive.file(
    'xl/_rels/workbook.xml.rels',
    `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${relations}/worksheet" Target="/xl/worksheets/sheet.xml"/></Relationships>`,
  );
  archive.file(
    'xl/worksheets/sheet.xml',
    `<x:worksheet ${main}><x:sheetData><x:row r="1"><x:c r="A1" t="str"><x:v>Code</x:v></x:c><x:c r="C1"><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>`,
  );
  const bytes = await archive.generateAsync({ type: 'uint8array' });
  expect(await readFirstSheet(new Uint8Array(bytes))).toEqual([['Code', undefined, '7']]);
});

test('a file that is no archive is called damaged, in words of our own', async () => {
  await expect(readFirstSheet(new TextEncoder().encode('not a workbook'))).rejects.toThrow(
    /^The file is damaged, or it is not a workbook\.$/,
  );
});

test('a document that cannot be read is called damaged, in words of our own', async () => {
  await expect(convertWord(new TextEncoder().encode('not a document'))).rejects.toThrow(
    /^The file is damaged, or it is not a Word document\.$/,
  );
});
