/** The PDF renderer, which loads when the first PDF is opened. */

import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.mjs?worker&url';

GlobalWorkerOptions.workerSrc = workerUrl;

/** What a PDF may use without embedding it: East Asian encodings, and the two symbol fonts. */
const RESOURCES = import.meta.glob<string>(
  [
    '/node_modules/pdfjs-dist/cmaps/*.bcmap',
    '/node_modules/pdfjs-dist/standard_fonts/Foxit{Symbol,Dingbats}.pfb',
  ],
  { query: '?url', import: 'default', eager: true, exhaustive: true },
);

async function readResource(path: string): Promise<Uint8Array> {
  const url = RESOURCES[`/node_modules/pdfjs-dist/${path}`];
  if (!url) throw new Error(`The renderer has no ${path}`);
  return new Uint8Array(await (await fetch(url)).arrayBuffer());
}

class CMapReaderFactory {
  async fetch({ name }: { name: string }) {
    return { cMapData: await readResource(`cmaps/${name}.bcmap`), isCompressed: true };
  }
}

class StandardFontDataFactory {
  fetch({ filename }: { filename: string }) {
    return readResource(`standard_fonts/${filename}`);
  }
}

export function openPdf(bytes: Uint8Array) {
  // The worker takes the buffer away, and the window's policy allows no `eval`.
  return getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    CMapReaderFactory,
    StandardFontDataFactory,
  });
}
