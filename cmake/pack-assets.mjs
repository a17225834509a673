// node pack-assets.mjs <folder> <table>
// Packs the front end's files for src/app/assets.cpp: one line of JSON that lists them, and then
// each one compressed, in that order.

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { brotliCompress, constants } from 'node:zlib';

// The two levels above this one take ten times as long, for a tenth less.
const OPTIONS = { params: { [constants.BROTLI_PARAM_QUALITY]: 9 } };

const [folder, table] = process.argv.slice(2);
const files = readdirSync(folder, { recursive: true })
  .filter((name) => statSync(join(folder, name)).isFile())
  .sort()
  .map((name) => ({ path: `/${name}`, bytes: readFileSync(join(folder, name)) }));
const compressed = await Promise.all(
  files.map(({ bytes }) => promisify(brotliCompress)(bytes, OPTIONS)),
);

const index = {
  assets: files.map(({ path, bytes }, i) => ({
    path,
    size: bytes.length,
    compressedSize: compressed[i].length,
  })),
  scriptHashes: files
    .filter(({ path }) => /\.m?js$/.test(path))
    .map(({ bytes }) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`),
};
writeFileSync(table, Buffer.concat([Buffer.from(`${JSON.stringify(index)}\n`), ...compressed]));
