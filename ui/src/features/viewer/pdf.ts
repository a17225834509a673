/** The PDF renderer, which loads when the first PDF is opened. */

import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.mjs?worker&url';

GlobalWorkerOptions.workerSrc = workerUrl;

export function openPdf(bytes: Uint8Array) {
  // The worker takes the buffer away, and the window's policy allows no `eval`.
  return getDocument({ data: bytes.slice(), isEvalSupported: false });
}
