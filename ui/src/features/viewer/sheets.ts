/** The columns of a sheet, and the rows of a CSV file. */
const LETTERS = 26;

/** A to Z, then AA; the first column is 0. */
export function columnLetter(index: number): string {
  const last = String.fromCharCode('A'.charCodeAt(0) + (index % LETTERS));
  return index < LETTERS ? last : columnLetter(Math.floor(index / LETTERS) - 1) + last;
}

/** The rows of a CSV file, one by one as they are parsed. */
export function* csvRows(source: string): Generator<string[]> {
  const text = source.replaceAll('\r', '');
  let row: string[] = [];
  let field = '';
  let isQuoted = false;
  for (let at = 0; at < text.length; at++) {
    const character = text[at];
    if (isQuoted && character === '"' && text[at + 1] === '"') field += text[at++];
    else if (character === '"' && (isQuoted || field === '')) isQuoted = !isQuoted;
    else if (isQuoted || (character !== ',' && character !== '\n')) field += character;
    else {
      row.push(field);
      field = '';
      if (character === '\n') {
        yield row;
        row = [];
      }
    }
  }
  if (field !== '' || row.length > 0) yield [...row, field];
}
