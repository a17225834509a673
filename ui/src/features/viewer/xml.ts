/**
 * A small reader of XML, by patterns: enough for the small parts of an office file, whose elements
 * it finds without building a tree.
 */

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
