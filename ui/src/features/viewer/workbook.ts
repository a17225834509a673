/** The workbook reader, which loads when the first workbook is opened. */

import type { Cell, CellValue, Worksheet } from 'exceljs';
import excel from 'exceljs/dist/exceljs.bare.min.js';
import JSZip from 'jszip';
import type { Bytes } from './parts';

// The reader fails on charts, comments and tables unless Excel itself wrote them, as the agent's
// scripts do not. It is therefore given only the parts and the elements that make up the cells.
const CELL_PARTS =
  /^\/?xl\/(workbook|styles|sharedStrings|worksheets\/\w+|_rels\/workbook)\.xml(\.rels)?$/;
const IGNORED_ELEMENTS = [
  'conditionalFormatting',
  'dataValidations',
  'drawing',
  'extLst',
  'hyperlinks',
  'picture',
  'tableParts',
];

const RELATIONS = 'xl/_rels/workbook.xml.rels';

/** The reader finds a sheet only under a name such as "sheet1.xml", which other programs need not use. */
async function numberSheets(archive: JSZip): Promise<void> {
  const sheets = archive.file(/^xl\/worksheets\/[^/]+\.xml$/).map(({ name }) => name);
  const unnumbered = sheets.filter((name) => !/\/sheet\d+\.xml$/.test(name));
  const relations = archive.file(RELATIONS);
  if (unnumbered.length === 0 || !relations) return;
  let text = await relations.async('string');
  let number = 0;
  for (const name of unnumbered) {
    do number += 1;
    while (sheets.includes(`xl/worksheets/sheet${number}.xml`));
    const renamed = `sheet${number}.xml`;
    archive.file(`xl/worksheets/${renamed}`, await archive.file(name)!.async('uint8array'));
    archive.remove(name);
    text = text.replaceAll(
      `worksheets/${name.slice('xl/worksheets/'.length)}"`,
      `worksheets/${renamed}"`,
    );
  }
  archive.file(RELATIONS, text);
}

const MAIN_PREFIX =
  /xmlns:([\w.-]+)="http:\/\/schemas\.openxmlformats\.org\/spreadsheetml\/2006\/main"/;

/** The reader knows the cells' elements only without a prefix, which other programs may give them. */
async function unprefix(archive: JSZip): Promise<void> {
  for (const part of archive.file(/\.xml$/)) {
    const text = await part.async('string');
    const prefix = MAIN_PREFIX.exec(text.slice(0, 2000))?.[1];
    if (!prefix) continue;
    const tag = new RegExp(`<(/?)${prefix}:`, 'g');
    archive.file(part.name, text.replace(tag, '<$1').replace(`xmlns:${prefix}=`, 'xmlns='));
  }
}

// A formula cell of text whose stored value is empty: its result is an empty text.
const EMPTY_TEXT_RESULT =
  /<c\b([^>]*\bt=["']str["'][^>]*)>(<f\b([^>]*?)(?:\/>|>[^<]*<\/f>))(<v\s*\/>|<v><\/v>)/g;

/**
 * The reader takes an empty stored value for no result at all, which would show the formula of a
 * cell that shows nothing, such as `IF(A2="","",A2*B2)`. Such a cell is given as the empty text
 * without its formula, unless later cells share that formula.
 */
async function keepEmptyResults(archive: JSZip): Promise<void> {
  for (const part of archive.file(/^xl\/worksheets\/[^/]+\.xml$/)) {
    const text = await part.async('string');
    if (!/\bt=["']str["']/.test(text)) continue;
    const kept = text.replace(EMPTY_TEXT_RESULT, (cell, attributes, _f, fAttributes, value) =>
      /\bt=["']shared["']/.test(fAttributes) && /\bref=/.test(fAttributes)
        ? cell
        : `<c${attributes}>${value}`,
    );
    archive.file(part.name, kept);
  }
}

/** The archive library's own messages name its internals and its web pages, which say nothing to a user. */
async function openArchive(bytes: Bytes): Promise<JSZip> {
  try {
    return await JSZip.loadAsync(bytes);
  } catch {
    throw new Error('The file is damaged, or it is not a workbook.');
  }
}

async function withCellsOnly(bytes: Bytes): Promise<ArrayBuffer> {
  const archive = await openArchive(bytes);
  for (const { name } of archive.file(/./)) if (!CELL_PARTS.test(name)) archive.remove(name);
  if (archive.file(/workbook\.xml$/).length === 0) throw new Error('This is not a workbook.');
  await unprefix(archive);
  await keepEmptyResults(archive);
  await numberSheets(archive);
  return archive.generateAsync({ type: 'arraybuffer' });
}

function cellText(value: CellValue): string {
  if (value === null || value === undefined) return '';
  // A workbook's dates have no time zone; the reader gives them as UTC.
  if (value instanceof Date) return value.toLocaleDateString(undefined, { timeZone: 'UTC' });
  if (typeof value !== 'object') return String(value);
  if ('richText' in value) return value.richText.map(({ text }) => text).join('');
  if ('hyperlink' in value) return value.text;
  if ('error' in value) return value.error;
  return cellText(value.result);
}

/** A formula that was saved without its result, as scripts write them, shows the formula itself. */
function shownText(cell: Cell): string {
  const { formula, result } = cell;
  // A formula's `value` lacks a result of 0 or false.
  if (formula) return result === undefined || result === null ? `=${formula}` : cellText(result);
  return cellText(cell.value);
}

/** Rows without content are left out, and each row ends with its last cell. */
function sheetRows(sheet: Worksheet | undefined): string[][] {
  const rows: string[][] = [];
  sheet?.eachRow((row) => {
    const texts: string[] = [];
    row.eachCell((cell, column) => {
      if (cell.master === cell) texts[column - 1] = shownText(cell);
    });
    if (texts.length > 0) rows.push(texts);
  });
  return rows;
}

export async function readFirstSheet(bytes: Bytes): Promise<string[][]> {
  const workbook = await new excel.Workbook().xlsx.load(await withCellsOnly(bytes), {
    ignoreNodes: IGNORED_ELEMENTS,
  });
  return sheetRows(workbook.worksheets[0]);
}
