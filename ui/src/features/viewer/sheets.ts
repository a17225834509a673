/** The columns of a sheet, and the rows of a CSV file. */
const LETTERS = 26;

/** A to Z, then AA; the first column is 0. */
export function columnLetter(index: number): string {
  const last = String.fromCharCode('A'.charCodeAt(0) + (index % LETTERS));
  return index < LETTERS ? last : columnLetter(Math.floor(index / LETTERS) - 1) + last;
}

const QUOTE = 34;
const COMMA = 44;
const NEWLINE = 10;

/**
 * The rows of a CSV file, one by one as they are parsed. A field is sliced out of the text in runs,
 * not built a character at a time, which would leave an object for each character to collect.
 */
export function* csvRows(source: string): Generator<string[]> {
  const text = source.replaceAll('\r', '');
  let row: string[] = [];
  let field = '';
  for (let at = 0; at < text.length;) {
    if (text.charCodeAt(at) === QUOTE && field === '') {
      // A quoted run, up to its closing quote, with "" for a quote.
      for (at += 1; at < text.length;) {
        const quote = text.indexOf('"', at);
        const end = quote < 0 ? text.length : quote;
        field += text.slice(at, end);
        at = end + 1;
        if (text.charCodeAt(at) !== QUOTE) break;
        field += '"';
        at += 1;
      }
      continue;
    }
    let end = at;
    for (let code = text.charCodeAt(end); end < text.length; code = text.charCodeAt(++end)) {
      if (code === COMMA || code === NEWLINE) break;
    }
    field += text.slice(at, end);
    if (end >= text.length) break;
    row.push(field);
    field = '';
    at = end + 1;
    if (text.charCodeAt(end) === NEWLINE) {
      yield row;
      row = [];
    }
  }
  if (field !== '' || row.length > 0) yield [...row, field];
}
