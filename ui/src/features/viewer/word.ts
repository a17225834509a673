/** Turns a Word document into HTML that is safe in the window. Loads when it is first needed. */

import DOMPurify from 'dompurify';
import mammoth from 'mammoth';
import { safeUrl } from '@/features/markdown/links';
import type { Bytes } from './parts';

const STYLE_MAP = [1, 2, 3].map((level) => `p[style-name='Heading ${level}'] => h${level}:fresh`);

/** A document may carry a style map of its own, which can name any element, class or attribute. */
const ALLOWED = {
  ALLOWED_TAGS:
    'a blockquote br dd dl dt em h1 h2 h3 h4 h5 h6 img li ol p s strong sub sup table tbody td th thead tr u ul'.split(
      ' ',
    ),
  ALLOWED_ATTR: ['alt', 'colspan', 'href', 'id', 'rowspan', 'src'],
  ALLOW_DATA_ATTR: false,
};

export function sanitize(html: string): DocumentFragment {
  const content =
    DOMPurify.sanitize(html, { ...ALLOWED, RETURN_DOM_FRAGMENT: true }) ?? new DocumentFragment();
  for (const link of content.querySelectorAll('a[href]')) {
    if (!safeUrl(link.getAttribute('href') ?? '')) link.removeAttribute('href');
  }
  for (const image of content.querySelectorAll('img:not([src^="data:"])')) image.remove();
  return content;
}

/** The converter's own messages name its internals and its web pages, which say nothing to a user. */
async function convertToHtml(bytes: Bytes): Promise<string> {
  try {
    const { value } = await mammoth.convertToHtml(
      { arrayBuffer: bytes.buffer },
      { styleMap: STYLE_MAP },
    );
    return value;
  } catch {
    throw new Error('The file is damaged, or it is not a Word document.');
  }
}

export async function convertWord(bytes: Bytes): Promise<DocumentFragment> {
  return sanitize(await convertToHtml(bytes));
}
