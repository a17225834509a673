import { expect, test } from 'vitest';
import { viewerKind } from './kinds';
import { columnLetter, parseCsv } from './sheets';
import { sanitize } from './word';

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
    sanitize('<p class="fixed" onclick="x()"><a href="tel:1">a</a><img src="https://x.test/"></p>'),
  );
  expect(page.innerHTML).toBe('<p><a>a</a></p>');
});
