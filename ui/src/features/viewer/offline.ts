/**
 * An HTML file's page as the viewer shows it: nothing in it may reach the network, or opening the
 * file would tell its sender when it was read. The frame's policy covers images, styles and fonts,
 * but not every way the engine connects (a preconnect, a refresh, a prefetched name), so whatever
 * names an address is taken out of the page as well.
 */

/** The frame's policy can only narrow the window's, which lets images in. */
const OFFLINE_POLICY =
  "default-src 'none'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:";

/** Elements that are there to fetch, to send or to go elsewhere; they go with their content. */
const FETCHING_ELEMENTS = new Set([
  'link',
  'base',
  'script',
  'object',
  'embed',
  'applet',
  'portal',
]);

/** Of `meta` elements, only these act on nothing outside the page. */
const HARMLESS_PRAGMAS = new Set(['content-type', 'default-style', 'content-language']);

/** Attributes that only ever name something to fetch, or an address to send to. */
const FETCHING_ATTRIBUTES = new Set([
  'action',
  'archive',
  'background',
  'codebase',
  'dynsrc',
  'formaction',
  'imagesrcset',
  'longdesc',
  'lowsrc',
  'manifest',
  'ping',
  'poster',
  'srcdoc',
  'srcset',
]);

/** Attributes that name a resource, which may stay only when it is embedded in the page. */
const RESOURCE_ATTRIBUTES = new Set(['data', 'href', 'src', 'xlink:href']);

/** A link is followed only when the user clicks it, as in any page. */
const LINKS = new Set(['a', 'area']);

const EMBEDDED = /^\s*(data:|blob:|#)/i;

/** What in a style can fetch: addresses, images, imports. */
const FETCHING_CSS = /url\(|image\(|image-set\(|src\(|@import/;

/** A style's text as the engine reads it, escapes and comments aside, to look for addresses in. */
function cssWords(text: string): string {
  return text
    .replace(/\\([0-9a-f]{1,6})[ \t\n\r\f]?/gi, (_, hex: string) => {
      const point = Number.parseInt(hex, 16);
      return point > 0 && point <= 0x10ffff ? String.fromCodePoint(point) : '\uFFFD';
    })
    .replace(/\\([^\n])/g, '$1')
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, '')
    .toLowerCase();
}

export function fetchesInCss(text: string): boolean {
  return FETCHING_CSS.test(cssWords(text));
}

interface Declarations {
  readonly length: number;
  item(index: number): string;
  getPropertyValue(name: string): string;
  removeProperty(name: string): string;
}

function cleanDeclarations(style: Declarations): void {
  const names = Array.from({ length: style.length }, (_, index) => style.item(index));
  for (const name of names) {
    if (fetchesInCss(style.getPropertyValue(name))) style.removeProperty(name);
  }
}

function cleanRules(rules: CSSRuleList): void {
  for (const rule of Array.from(rules)) {
    if ('style' in rule) cleanDeclarations(rule.style as CSSStyleDeclaration);
    if ('cssRules' in rule) cleanRules(rule.cssRules as CSSRuleList);
  }
}

/** A style sheet without what it would fetch; without anything at all where that cannot be told. */
export function cleanStyleSheet(text: string): string {
  if (!fetchesInCss(text)) return text;
  try {
    // Read by the engine itself, which also leaves out every import.
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    cleanRules(sheet.cssRules);
    const cleaned = Array.from(sheet.cssRules, (rule) => rule.cssText).join('\n');
    return fetchesInCss(cleaned) ? '' : cleaned;
  } catch {
    return '';
  }
}

function cleanStyleAttribute(element: Element): void {
  const { style } = element as HTMLElement;
  if (style) cleanDeclarations(style);
  if (fetchesInCss(element.getAttribute('style') ?? '')) element.removeAttribute('style');
}

/** Animations, which may give an element's address attribute another value as the page shows. */
const ANIMATIONS = new Set(['animate', 'set']);

function animatesAnAddress(element: Element): boolean {
  const target = (element.getAttribute('attributeName') ?? '').trim().toLowerCase();
  return RESOURCE_ATTRIBUTES.has(target) || FETCHING_ATTRIBUTES.has(target);
}

function isFetchingElement(element: Element): boolean {
  const name = element.localName;
  if (FETCHING_ELEMENTS.has(name)) return true;
  if (ANIMATIONS.has(name)) return animatesAnAddress(element);
  if (name !== 'meta') return false;
  const pragma = element.getAttribute('http-equiv');
  return pragma !== null && !HARMLESS_PRAGMAS.has(pragma.trim().toLowerCase());
}

function cleanAttributes(element: Element): void {
  const link = LINKS.has(element.localName);
  for (const { name, value } of Array.from(element.attributes)) {
    const key = name.toLowerCase();
    if (key === 'style') continue;
    const fetches =
      FETCHING_ATTRIBUTES.has(key) ||
      (RESOURCE_ATTRIBUTES.has(key) && !link && !EMBEDDED.test(value)) ||
      fetchesInCss(value);
    if (fetches) element.removeAttribute(name);
  }
  if (element.hasAttribute('style')) cleanStyleAttribute(element);
}

/** Cleans `root` and the templates within it, whose content a page may still show. */
function cleanTree(root: ParentNode): void {
  for (const element of Array.from(root.querySelectorAll('*'))) {
    if (isFetchingElement(element)) {
      element.remove();
      continue;
    }
    cleanAttributes(element);
    if (element.localName === 'style')
      element.textContent = cleanStyleSheet(element.textContent ?? '');
    if (element instanceof HTMLTemplateElement) cleanTree(element.content);
  }
}

function serialize(page: Document): string {
  const doctype = page.doctype ? new XMLSerializer().serializeToString(page.doctype) : '';
  return doctype + page.documentElement.outerHTML;
}

function withPolicy(page: Document): string {
  const policy = page.createElement('meta');
  policy.httpEquiv = 'Content-Security-Policy';
  policy.content = OFFLINE_POLICY;
  const noPrefetch = page.createElement('meta');
  noPrefetch.httpEquiv = 'x-dns-prefetch-control';
  noPrefetch.content = 'off';
  page.head.prepend(policy, noPrefetch);
  return serialize(page);
}

/** Reading a page again may build another tree than the one cleaned; so it is cleaned until it stays. */
const MAX_CLEANINGS = 4;

/** The page of `html` with nothing in it that connects, under a policy of no network. */
export function offlinePage(html: string): string {
  let text = html;
  for (let round = 0; round < MAX_CLEANINGS; round += 1) {
    const page = new DOMParser().parseFromString(text, 'text/html');
    cleanTree(page);
    const cleaned = serialize(page);
    if (cleaned === text) return withPolicy(page);
    text = cleaned;
  }
  return withPolicy(new DOMParser().parseFromString('', 'text/html'));
}
