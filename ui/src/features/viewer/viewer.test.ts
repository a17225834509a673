import JSZip from 'jszip';
import { deflateRawSync } from 'node:zlib';
import { expect, test, vi } from 'vitest';
import { ExactText } from './archive';
import { Inflater, type Mark } from './inflate';
import { viewerKind } from './kinds';
import type { Bytes } from './parts';
import { offlinePage } from './offline';
import { buffersOf, fitted, type SheetAnswer, type SheetRequest } from './sheetSource';
import { columnLetter, CsvSheet } from './sheets';
import { convertWord, sanitize } from './word';
import { WorkbookSheet } from './workbook';

test.each([
  ['report.PDF', '', 'pdf'],
  ['deck.pptx', 'application/pdf', 'unsupported'],
  ['DATA.CSV', 'text/plain', 'spreadsheet'],
  ['v1.2/notes', 'application/octet-stream', 'code'],
])('%s of type "%s" opens as %s', (filePath, mimeType, kind) => {
  expect(viewerKind({ filePath, mimeType })).toBe(kind);
});

/** The rows of a CSV file as the viewer shows them. */
async function csvRows(text: string | Uint8Array): Promise<(string | undefined)[][]> {
  const sheet = new CsvSheet(typeof text === 'string' ? new TextEncoder().encode(text) : text);
  await sheet.read();
  return sheet.slice(0, sheet.count);
}

test('CSV fields may be quoted, and columns are lettered as in a workbook', async () => {
  expect(await csvRows('a,"b,\n""c""",""\r\n5" nail,')).toEqual([
    ['a', 'b,\n"c"', ''],
    ['5" nail', ''],
  ]);
  expect(await csvRows('"a"b,x"y"\n""""\n\n"open,\nend')).toEqual([
    ['ab', 'x"y"'],
    ['"'],
    [''],
    ['open,\nend'],
  ]);
  // A carriage return before a line feed is dropped, and a last line of nothing is no row.
  expect(await csvRows('a,"b"\r\n\r\n""')).toEqual([['a', 'b'], ['']]);
  expect([25, 27, 702].map(columnLetter)).toEqual(['Z', 'AB', 'AAA']);
});

test("a large CSV file's rows are found again from anywhere, in texts of their own", async () => {
  const count = 1000;
  const line = (n: number) =>
    n % 2 ? `r${n},"${n}\n""${n}"""` : `r${n},é${n},${n % 3 ? '' : 'x'}`;
  const text = Array.from({ length: count }, (_, n) => line(n)).join('\r\n');
  // The file's mark of UTF-8 is not its first field's; bytes that are no UTF-8 show as such.
  const bytes = new TextEncoder().encode(`\ufeff${text}\n\xff`);
  bytes[bytes.length - 2] = 0xff;
  const sheet = new CsvSheet(bytes);
  await sheet.read();
  expect([sheet.count, sheet.width, sheet.lettered]).toEqual([count + 1, 3, 3]);
  const expected = (n: number) =>
    n % 2 ? [`r${n}`, `${n}\n"${n}"`] : [`r${n}`, `é${n}`, n % 3 ? '' : 'x'];
  for (const [from, to] of [
    [0, 2],
    [255, 258],
    [511, 513],
    [998, 1005],
  ] as const) {
    const rows = Array.from({ length: Math.min(to, count) - from }, (_, at) => expected(from + at));
    if (to > count) rows.push(['\ufffd\ufffd']);
    expect(sheet.slice(from, to)).toEqual(rows);
  }
  expect([sheet.slice(-1, 1), sheet.slice(1.5, 2), sheet.slice(count + 1, count + 3)]).toEqual([
    [expected(0)],
    [],
    [],
  ]);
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

/** Each way a page can make the engine connect, to an address that must not survive. */
const HOSTILE_PAGES = [
  '<link rel=preconnect href="https://x.test/">',
  '<link rel=dns-prefetch href="//x.test"><link rel=prefetch href="https://x.test/a">',
  '<link rel=preload as=image href="https://x.test/a.png"><link rel=stylesheet href="https://x.test/a.css">',
  '<link rel=icon href="https://x.test/favicon.ico"><link rel=modulepreload href="https://x.test/a.js">',
  '<meta http-equiv=refresh content="0; url=https://x.test/">',
  '<meta http-equiv=Link content="<https://x.test/>; rel=preconnect">',
  '<base href="https://x.test/"><img src="a.png">',
  '<img src="https://x.test/a.png" srcset="https://x.test/b.png 2x">',
  '<picture><source srcset="https://x.test/a.webp"><img src="data:,"></picture>',
  '<video poster="https://x.test/p.png" src="https://x.test/v.mp4"><track src="https://x.test/t.vtt"></video>',
  '<a href="https://x.test/" ping="https://x.test/ping">ok</a>',
  '<form action="https://x.test/"><button formaction="https://x.test/b">Go</button></form>',
  '<iframe src="https://x.test/"></iframe><iframe srcdoc="<img src=https://x.test/>"></iframe>',
  '<object data="https://x.test/a.swf"></object><embed src="https://x.test/a">',
  '<script src="https://x.test/a.js"></script>',
  '<body background="https://x.test/bg.png"><table background="https://x.test/t.png"></table>',
  '<p style="color: red; background: url(https://x.test/a.png)">red</p>',
  '<p style="background-image: image-set(\'https://x.test/a.png\' 1x)">set</p>',
  '<p style="background: u\\72l(https://x.test/a.png)">escaped</p>',
  '<style>@import "https://x.test/a.css"; p { color: red }</style>',
  '<style>p { background: url("https://x.test/a.png") } @font-face { src: url(https://x.test/f.woff) }</style>',
  '<style>p { background: /* */ u\\rl(https://x.test/a.png) }</style>',
  '<svg><image href="https://x.test/a.png"/><use xlink:href="https://x.test/s.svg#a"/></svg>',
  '<svg><rect fill="url(https://x.test/p.svg#g)"/><feImage href="https://x.test/f.png"/></svg>',
  '<svg><use href="#a"><set attributeName="href" to="https://x.test/s.svg#b"/></use><image><animate attributeName="xlink:href" values="https://x.test/a.png"/></image></svg>',
  '<html manifest="https://x.test/m"><input type=image src="https://x.test/i.png">',
  '<template shadowrootmode=open><img src="https://x.test/a.png"><link rel=preconnect href="https://x.test/"></template>',
];

test.each(HOSTILE_PAGES)("an HTML file's page names no address to connect to: %s", (html) => {
  const page = offlinePage(html);
  // The link's own address stays, to be followed only on a click.
  expect(page.replaceAll('<a href="https://x.test/">', '')).not.toMatch(/x\.test/);
  expect(page).toMatch(
    /^(<!DOCTYPE html>)?<html[^>]*><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; /,
  );
});

test("an HTML file's page keeps what shows no address", () => {
  const html =
    '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>T</title>' +
    '<style>h1 { color: red }</style></head><body><h1 style="color: blue">Title</h1>' +
    '<img id="embedded" src="data:image/png;base64,AA==" alt="dot"><a href="#top">top</a></body></html>';
  const page = offlinePage(html);
  expect(
    page.startsWith(
      '<!DOCTYPE html><html lang="en"><head><meta http-equiv="Content-Security-Policy"',
    ),
  ).toBe(true);
  expect(page).toContain('<meta charset="utf-8"><title>T</title><style>h1 { color: red }</style>');
  expect(page).toContain(
    '<h1 style="color: blue">Title</h1><img id="embedded" src="data:image/png;base64,AA==" alt="dot"><a href="#top">top</a>',
  );
});

/** The rows of a workbook's first sheet as the viewer keeps and shows them. */
async function readRows(
  bytes: Bytes,
  sheet = new WorkbookSheet(),
): Promise<(string | undefined)[][]> {
  await sheet.read(bytes);
  return sheet.slice(0, sheet.rows.count);
}

/** A workbook of one sheet named Sheet1, with the XML of its `sheetData` and what follows it. */
async function workbookOf(
  sheetData: string,
  {
    after = '',
    strings = '',
    styles = '',
    compression = 'STORE' as 'STORE' | 'DEFLATE',
    properties = '',
  } = {},
): Promise<Bytes> {
  const main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const relations = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const archive = new JSZip();
  archive.file(
    'xl/workbook.xml',
    `<workbook ${main} xmlns:r="${relations}">${properties}<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>`,
  );
  archive.file(
    'xl/_rels/workbook.xml.rels',
    `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${relations}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
  );
  archive.file(
    'xl/worksheets/sheet1.xml',
    `<worksheet ${main}><sheetData>${sheetData}</sheetData>${after}</worksheet>`,
  );
  if (strings) archive.file('xl/sharedStrings.xml', `<sst ${main}>${strings}</sst>`);
  if (styles) archive.file('xl/styles.xml', `<styleSheet ${main}>${styles}</styleSheet>`);
  const others = [
    ['sharedStrings', strings],
    ['styles', styles],
  ].filter(([, text]) => text);
  const relationsOf = others
    .map(
      ([name], index) =>
        `<Relationship Id="rId${index + 2}" Type="${relations}/${name}" Target="${name}.xml"/>`,
    )
    .join('');
  archive.file(
    'xl/_rels/workbook.xml.rels',
    `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${relations}/worksheet" Target="worksheets/sheet1.xml"/>${relationsOf}</Relationships>`,
  );
  return new Uint8Array(await archive.generateAsync({ type: 'uint8array', compression }));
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
  expect(await readRows(bytes)).toEqual([
    ['2', '4'],
    ['=SUM(A1:A1)', '0', 'false'],
    ['=A1+1'],
    ['=A2+1'],
    ['=SUM(A1)', '', '', 'ab', '6', '=A1*5'],
  ]);
});

test("a sheet's texts, dates and merged cells are shown as the workbook means them", async () => {
  const bytes = await workbookOf(
    '<row r="2"><c r="A2" t="s"><v>0</v></c><c r="B2" t="s"><v>1</v></c><c r="D2" s="1"><v>45292</v></c>' +
      '<c r="E2" s="2"><v>45292.5</v></c><c r="F2" t="inlineStr"><is><t>in &amp; line</t></is></c></row>' +
      '<row r="3"><c r="A3" s="3"/></row>' +
      '<row r="10"><c r="A10"><v>1</v></c><c r="B10"><v>2</v></c><c r="C10"><v>3</v></c></row>' +
      '<row r="11"><c r="A11"><v>4</v></c><c r="B11"><v>5</v></c></row>',
    {
      after: '<mergeCells count="1"><mergeCell ref="A10:B11"/></mergeCells>',
      strings:
        '<si><t>plain</t></si><si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r><rPh><t>guide</t></rPh></si>',
      styles:
        '<numFmts count="1"><numFmt numFmtId="164" formatCode="&quot;days&quot; 0.0"/></numFmts>' +
        '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="0"/></cellXfs>',
    },
  );
  const day = new Date(Date.UTC(2024, 0, 1)).toLocaleDateString(undefined, { timeZone: 'UTC' });
  expect(await readRows(bytes)).toEqual([
    ['plain', 'rich ', undefined, day, '45292.5', 'in & line'],
    ['1', undefined, '3'],
  ]);
});

test.each([
  // A day in the 1900 system before the 29 February that it counts, which never was.
  ['<c r="A1" s="1"><v>1</v></c>', Date.UTC(1900, 0, 1)],
  ['<c r="A1" s="1"><v>59</v></c>', Date.UTC(1900, 1, 28)],
  ['<c r="A1" s="1"><v>61.75</v></c>', Date.UTC(1900, 2, 1)],
  // A time of day alone names no day; the reader shows its number.
  ['<c r="A1" s="1"><v>0.5</v></c>', '0.5'],
  // A date written as its text names the same day wherever the user is.
  ['<c r="A1" t="d"><v>2024-03-15T00:00:00</v></c>', Date.UTC(2024, 2, 15)],
  ['<c r="A1" t="d"><v>2024-03-15T23:30</v></c>', Date.UTC(2024, 2, 15)],
  ['<c r="A1" t="d"><v>2024-03-15</v></c>', Date.UTC(2024, 2, 15)],
  // In the 1904 system, its serials count from its first day.
  ['<c r="A1" s="1"><v>0</v></c>', '0', true],
  ['<c r="A1" s="1"><v>1</v></c>', Date.UTC(1904, 0, 2), true],
  ['<c r="A1" s="1"><v>43830</v></c>', Date.UTC(2024, 0, 1), true],
])('a date shows the day that it names: %s', async (cell, shown, date1904 = false) => {
  const styles = '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>';
  const properties = date1904 ? '<workbookPr date1904="1"/>' : '';
  const bytes = await workbookOf(`<row r="1">${cell}</row>`, { styles, properties });
  const day = (time: number) => new Date(time).toLocaleDateString(undefined, { timeZone: 'UTC' });
  const zone = process.env.TZ;
  // Far from the time of the day's own zone, on either side.
  for (const place of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
    process.env.TZ = place;
    try {
      expect(await readRows(bytes)).toEqual([[typeof shown === 'number' ? day(shown) : shown]]);
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  }
});

test('the rows kept end where their room is spent', async () => {
  const long = '7,4:'.repeat(10);
  const row = (number: number) =>
    `<row r="${number}"><c r="B${number}" t="str"><v>${long}</v></c></row>`;
  const bytes = await workbookOf([1, 2, 3, 4, 5].map(row).join(''));
  // Each row takes the 40 bytes of its cell, and a few of its column and length.
  const sheet = new WorkbookSheet(undefined, 150);
  expect(await readRows(bytes, sheet)).toEqual([
    [undefined, long],
    [undefined, long],
    [undefined, long],
  ]);
  expect(sheet.rows.isFull).toBe(true);
});

test('rows read by the thousand come back as they were, before and after merged cells are left out', async () => {
  const count = 10_000;
  const cellsOf = (number: number) =>
    number % 3 === 0 ? [undefined, `${number}`] : [`r${number}`, undefined, `${number % 7}`];
  const xml = (number: number) =>
    `<row r="${number}">` +
    (number % 3 === 0
      ? `<c r="B${number}" t="s"><v>${number}</v></c>`
      : `<c r="A${number}" t="inlineStr"><is><t>r${number}</t></is></c><c r="C${number}"><v>${number % 7}</v></c>`) +
    '</row>';
  const sheetData = Array.from({ length: count }, (_, at) => xml(at + 1)).join('');
  const strings = Array.from({ length: count + 1 }, (_, n) => `<si><t>${n}</t></si>`).join('');
  const plain = new WorkbookSheet();
  // Deflated, as programs write them, and read in many chunks.
  await plain.read(await workbookOf(sheetData, { strings, compression: 'DEFLATE' }));
  expect(plain.rows.count).toBe(count);
  // Across the blocks of rows, and into the rows of the last one.
  for (const [from, to] of [
    [0, 3],
    [1022, 1026],
    [8190, 8195],
    [9998, 10_005],
  ] as const) {
    expect(await plain.slice(from, to)).toEqual(
      Array.from({ length: Math.min(to, count) - from }, (_, at) => cellsOf(from + at + 1)),
    );
  }
  expect([
    await plain.slice(-1, 1),
    await plain.slice(1.5, 2),
    await plain.slice(count, count + 1),
  ]).toEqual([[cellsOf(1)], [], []]);

  const merged = new WorkbookSheet();
  const after = '<mergeCells count="1"><mergeCell ref="A1024:C1025"/></mergeCells>';
  await merged.read(await workbookOf(sheetData, { strings, after }));
  expect(merged.rows.count).toBe(count - 1);
  expect(await merged.slice(1022, 1025)).toEqual([cellsOf(1023), ['r1024'], cellsOf(1026)]);
  expect(await merged.slice(count - 2, count)).toEqual([cellsOf(count)]);
});

test('inflated data is what was deflated, from its start and from every mark taken on the way', () => {
  // Texts that repeat, and numbers that do not, as a sheet's are.
  const text = Array.from(
    { length: 60_000 },
    (_, n) => `<row r="${n}"><c><v>${(n * 7919) % 100_003}</v></c></row>`,
  ).join('');
  const original = new TextEncoder().encode(text);
  // Stored blocks, fixed codes, and codes of the data's own.
  for (const options of [{ level: 0 }, { level: 1, strategy: 4 }, { level: 9 }]) {
    const deflated = deflateRawSync(original, options);
    const inflater = new Inflater(deflated);
    const marks: Mark[] = [];
    const parts: Uint8Array[] = [];
    for (let chunk = inflater.next(); chunk; chunk = inflater.next()) {
      parts.push(chunk.slice());
      const mark = inflater.mark();
      if (mark && mark.out - (marks.at(-1)?.out ?? 0) > 256 * 1024) marks.push(mark);
    }
    expect(Buffer.concat(parts).equals(original)).toBe(true);
    expect(marks.length).toBeGreaterThan(2);
    // One inflater goes again from each mark, later ones first and stopped short, as the blocks
    // of a sheet are read again; and from the start.
    const again = new Inflater(deflated);
    for (const mark of [...marks.toReversed(), undefined]) {
      again.restart(mark);
      const rest: Uint8Array[] = [];
      for (let chunk = again.next(); chunk; chunk = again.next()) rest.push(chunk.slice());
      expect(Buffer.concat(rest).equals(original.subarray(mark?.out ?? 0))).toBe(true);
      again.restart(mark);
      again.next();
    }
  }
  const cut = deflateRawSync(original).subarray(0, 5000);
  expect(() => {
    const inflater = new Inflater(cut);
    while (inflater.next());
  }).toThrow('damaged');
});

test('a large sheet keeps only the rows near those asked for, and reads the others again alike', async () => {
  // Rows of about a kilobyte, so that the sheet is inflated past a few marks; a shared formula
  // whose first cell lies in the first block, and dates by their style.
  const count = 12_000;
  const filler = (n: number) => `${n}`.repeat(40).slice(0, 200);
  const shared = (n: number) =>
    n === 1 ? `<f t="shared" ref="D1:D${count}" si="0">A1*2</f>` : '<f t="shared" si="0"/>';
  const xml = (n: number) =>
    `<row r="${n}"><c r="A${n}" t="inlineStr"><is><t>${filler(n)}</t></is></c>` +
    `<c r="B${n}" t="s"><v>${n % 5}</v></c><c r="C${n}"><f>A1*2</f><v>${n}</v></c>` +
    `<c r="D${n}">${shared(n)}</c><c r="E${n}" s="1"><v>${45_000 + (n % 3)}</v></c></row>` +
    '<!--' +
    ' '.repeat(800) +
    '-->';
  const sheetData = Array.from({ length: count }, (_, at) => xml(at + 1)).join('');
  const strings = [0, 1, 2, 3, 4].map((n) => `<si><t>s${n}</t></si>`).join('');
  const styles = '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>';
  const day = (n: number) =>
    new Date(Date.UTC(2023, 2, 15 + (n % 3))).toLocaleDateString(undefined, { timeZone: 'UTC' });
  const cellsOf = (n: number) => [filler(n), `s${n % 5}`, `${n}`, `=A${n}*2`, day(n)];
  for (const compression of ['DEFLATE', 'STORE'] as const) {
    const read = new WorkbookSheet();
    await read.read(await workbookOf(sheetData, { strings, styles, compression }));
    // And as a fresh worker goes on with it, given what the one that read it handed on.
    // What is moved holds what its views show, and no more room than that.
    const kept = fitted(read.kept());
    expect(kept).not.toBeNull();
    const room = (value: unknown) =>
      buffersOf(value).reduce((sum, buffer) => sum + buffer.byteLength, 0);
    expect(room(kept)).toBe(viewedBytes(kept));
    expect(room(read.kept())).toBeGreaterThan(viewedBytes(kept));
    for (const sheet of [read, WorkbookSheet.from(structuredClone(kept!))]) {
      expect(sheet.rows.count).toBe(count);
      // Far from the first rows first, where the shared formula's first cell lies.
      for (const [from, to] of [
        [5000, 5100],
        [count - 40, count],
        [0, 50],
        [1000, 1030],
        [0, 50],
      ] as const) {
        expect(await sheet.slice(from, to)).toEqual(
          Array.from({ length: to - from }, (_, at) => cellsOf(from + at + 1)),
        );
        // The blocks in view, one on either side, and the one still open.
        expect(sheet.rows.keptBlocks).toBeLessThanOrEqual(3);
      }
    }
  }
  // A sheet whose rows cannot all be read again stays with the worker that read it.
  const merged = new WorkbookSheet();
  const after = '<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>';
  await merged.read(await workbookOf(sheetData, { strings, after }));
  expect(merged.kept()).toBeNull();
});

/** The bytes that the views within `value` show. */
function viewedBytes(value: unknown): number {
  if (ArrayBuffer.isView(value)) return value.byteLength;
  if (!value || typeof value !== 'object') return 0;
  return Object.values(value).reduce((sum: number, item) => sum + viewedBytes(item), 0);
}

test("a workbook's texts that are no UTF-8 show as such, however they are split", async () => {
  const main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const bytes = await workbookOf(
    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="str"><v>&#233;&amp;&bogus;</v></c></row>',
  );
  const archive = await JSZip.loadAsync(bytes);
  const strings = new TextEncoder().encode(
    `<sst ${main}><si><r><t>\u0001</t></r><r><t>\u0002\u0002</t></r></si></sst>`,
  );
  // A lead byte of a character in one run, and what would follow it in the next.
  strings[strings.indexOf(1)] = 0xe2;
  strings.fill(0x80, strings.indexOf(2), strings.indexOf(2) + 2);
  archive.file('xl/sharedStrings.xml', strings);
  const relations = await archive.file('xl/_rels/workbook.xml.rels')?.async('string');
  archive.file(
    'xl/_rels/workbook.xml.rels',
    (relations ?? '').replace(
      '</Relationships>',
      '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
    ),
  );
  const changed = await archive.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
  expect(await readRows(new Uint8Array(changed))).toEqual([['\ufffd\ufffd\ufffd', 'é&&bogus;']]);
});

/** The cells of a workbook's rows, each asked for alone: those let go of meanwhile are read again. */
async function rowsAsked(sheetData: string, rows: number[], strings = ''): Promise<unknown[]> {
  const sheet = new WorkbookSheet();
  await sheet.read(await workbookOf(sheetData, { strings }));
  const cells = [];
  for (const row of rows) cells.push((await sheet.slice(row, row + 1))[0]);
  return cells;
}

/** The text that chunks of bytes make, passed on as a sheet's are. */
function textOfChunks(...chunks: number[][]): string {
  const text = new ExactText();
  const parts = [...chunks.map((chunk) => text.of(new Uint8Array(chunk))), text.end()];
  return new TextDecoder().decode(Buffer.concat(parts));
}

/** A column of shared formulas, whose index is given again for a second group further on. */
function sharedTwice(count: number, second: number): string {
  const formula = (n: number) =>
    n === 1
      ? `<f t="shared" ref="A1:A${second - 1}" si="0">B1*2</f>`
      : n === second
        ? `<f t="shared" ref="A${second}:A${count}" si="0">C1+1</f>`
        : '<f t="shared" si="0"/>';
  return Array.from(
    { length: count },
    (_, at) => `<row r="${at + 1}"><c r="A${at + 1}">${formula(at + 1)}</c></row>`,
  ).join('');
}

test.each([
  [
    'a CSV field closed by its quote before a lone carriage return',
    () => csvRows('"a"\r"b",c\r\n'),
    [['a'], ['b', 'c']],
  ],
  [
    'a shared string whose phonetic guide is never closed',
    () =>
      rowsAsked(
        '<row r="1"><c r="A1" t="s"><v>0</v></c></row>',
        [0],
        '<si><t>kept</t><rPh><t>guide</t></si>',
      ),
    [['kept']],
  ],
  [
    'shared formulas moved past the last column and the last row',
    () =>
      rowsAsked(
        '<row r="1"><c r="A1"><f t="shared" ref="A1:C1" si="0">XFC1+$XFD1+A1</f></c>' +
          '<c r="B1"><f t="shared" si="0"/></c><c r="C1"><f t="shared" si="0"/></c></row>' +
          '<row r="1048575"><c r="A1048575"><f t="shared" ref="A1048575:A1048576" si="1">A1048576+A$1048576</f></c></row>' +
          '<row r="1048576"><c r="A1048576"><f t="shared" si="1"/></c></row>',
        [0, 1, 2],
      ),
    [
      ['=XFC1+$XFD1+A1', '=XFD1+$XFD1+B1', '=#REF!+$XFD1+C1'],
      ['=A1048576+A$1048576'],
      ['=#REF!+A$1048576'],
    ],
  ],
  [
    'a character split across chunks before the first bytes that are no UTF-8',
    () =>
      textOfChunks(
        [0x78, 0xf0],
        [0x9f],
        [0x98, 0x80, 0xe2],
        [0x82, 0xac, 0xff, 0xe2],
        [0x82, 0xac],
        [0xe2, 0x41],
      ),
    'x\u{1f600}\u20ac\ufffd\u20ac\ufffdA',
  ],
  [
    "a shared formula's index given again further on, in the blocks read again",
    // Far from the first rows first, so that they are let go of and read again.
    () => rowsAsked(sharedTwice(5000, 4001), [4500, 2100, 0, 3999, 4000]),
    [['=C501+1'], ['=B2101*2'], ['=B1*2'], ['=B4000*2'], ['=C1+1']],
  ],
])('%s shows what the file holds', async (_, read, shown) => {
  expect(await read()).toEqual(shown);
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
  expect(await readRows(new Uint8Array(bytes))).toEqual([['Code', undefined, '7']]);
});

test('a file that is no archive is called damaged, in words of our own', async () => {
  await expect(readRows(new TextEncoder().encode('not a workbook'))).rejects.toThrow(
    /^The file is damaged, or it is not a workbook\.$/,
  );
});

test('a document that cannot be read is called damaged, in words of our own', async () => {
  await expect(convertWord(new TextEncoder().encode('not a document'))).rejects.toThrow(
    /^The file is damaged, or it is not a Word document\.$/,
  );
});

/** What a fresh sheet worker answers to opening `bytes`, up to its last count. */
async function workerAnswers(request: SheetRequest & { type: 'open' }): Promise<SheetAnswer[]> {
  const answers: SheetAnswer[] = [];
  const scope = {
    onmessage: null as ((event: { data: SheetRequest }) => void) | null,
    postMessage: (answer: SheetAnswer) => answers.push(answer),
  };
  vi.resetModules();
  vi.stubGlobal('self', scope);
  await import('./sheet.worker');
  scope.onmessage?.({ data: request });
  await vi.waitUntil(
    () => answers.some((answer) => answer.type === 'failed' || answer.type === 'kept'),
    { timeout: 20_000 },
  );
  return answers;
}

test("a sheet's first count comes with its first rows, and the sheet is handed on after them", async () => {
  const count = 3000;
  const xml = (n: number) => `<row r="${n}"><c r="A${n}" t="s"><v>${n - 1}</v></c></row>`;
  const strings = Array.from({ length: count }, (_, n) => `<si><t>s${n}</t></si>`).join('');
  const bytes = await workbookOf(Array.from({ length: count }, (_, n) => xml(n + 1)).join(''), {
    strings,
    compression: 'DEFLATE',
  });
  const answers = await workerAnswers({ type: 'open', isCsv: false, bytes });
  const [first, ...rest] = answers;
  expect(first).toMatchObject({ type: 'progress', width: 1 });
  const firstRows = first?.type === 'progress' ? (first.first ?? []) : [];
  expect(firstRows).toEqual(Array.from({ length: 100 }, (_, n) => [`s${n}`]));
  expect(rest.map((answer) => answer.type)).not.toContain('rows');
  expect(rest.at(-1)?.type).toBe('kept');
  expect(answers.at(-2)).toMatchObject({ type: 'progress', count, isDone: true });
});
