/**
 * A small reader of XML, by patterns: enough for the parts of an office file, whose elements it
 * finds without building a tree, one at a time as the text comes.
 */

/** A text that comes chunk by chunk: each is given to `onChunk` until that answers false. */
export type TextInChunks = (onChunk: (chunk: string) => boolean) => Promise<void>;

/** What lies between elements is kept only up to this. */
const MAX_HELD_CHARS = 32 * 1024 * 1024;

/**
 * Calls `onElement` with the text of each whole `tag` element of the text, in order, as its chunks
 * come, until it answers false; then `onRest` with what follows the last of them. Only one
 * element is held at a time.
 */
export async function streamElements(
  text: TextInChunks,
  tag: string,
  onElement: (element: string) => boolean | void,
  onRest: (text: string) => void = () => {},
): Promise<void> {
  const element = new RegExp(
    `<(?:[\\w.-]+:)?${tag}(?=[\\s/>])(?:[^>]*?/>|[\\s\\S]*?</(?:[\\w.-]+:)?${tag}\\s*>)`,
    'g',
  );
  let pending = '';
  let isStopped = false;
  await text((chunk) => {
    pending += chunk;
    element.lastIndex = 0;
    let end = 0;
    for (let found = element.exec(pending); found; found = element.exec(pending)) {
      end = element.lastIndex;
      if (onElement(found[0]) === false) {
        isStopped = true;
        return false;
      }
    }
    pending = pending.slice(end);
    // What lies between elements is kept only as far as the rest may need it.
    if (pending.length > MAX_HELD_CHARS) pending = pending.slice(-MAX_HELD_CHARS);
    return true;
  });
  if (!isStopped) onRest(pending);
}

const ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

export function unescapeXml(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (entity: string, name: string) => {
    if (name[0] !== '#') return ENTITIES[name] ?? entity;
    const point =
      name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : Number(name.slice(1));
    return point > 0 && point <= 0x10ffff ? String.fromCodePoint(point) : '\uFFFD';
  });
}

/** Each pattern is made once, for the many cells that use it. */
const patterns = new Map<string, RegExp>();

function pattern(source: string): RegExp {
  let found = patterns.get(source);
  if (!found) patterns.set(source, (found = new RegExp(source)));
  return found;
}

export function attribute(tag: string, name: string): string | undefined {
  const found = pattern(`(?:^|\\s)(?:[\\w.-]+:)?${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(tag);
  return found ? unescapeXml(found[1] ?? found[2] ?? '') : undefined;
}

/** The opening tag of an element's text, without its name. */
export function openingTag(element: string): string {
  return /^<[^\s/>]+([^>]*?)\/?>/.exec(element)?.[1] ?? '';
}

/** The content of the first child `name` of an element, or undefined without one. */
export function child(element: string, name: string): string | undefined {
  const found = pattern(
    `<(?:[\\w.-]+:)?${name}(?=[\\s/>])([^>]*?)(?:/>|>([\\s\\S]*?)</(?:[\\w.-]+:)?${name}\\s*>)`,
  ).exec(element);
  return found ? (found[2] ?? '') : undefined;
}

export function childTag(element: string, name: string): string {
  return pattern(`<(?:[\\w.-]+:)?${name}(?=[\\s/>])([^>]*?)/?>`).exec(element)?.[1] ?? '';
}
