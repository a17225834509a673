export function fileName(path: string): string {
  return path.split(/[/\\]/).at(-1) ?? '';
}

/** In lower case; empty when the name has no dot. */
export function extension(path: string): string {
  const name = fileName(path);
  return name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
}

export function withoutTrailingSlashes(path: string): string {
  return path.replace(/\/+$/, '');
}

/** True for `root` itself and for what lies below it. */
export function isInside(path: string, root: string): boolean {
  return `${path}/`.startsWith(`${withoutTrailingSlashes(root)}/`);
}

/** Writes the user's home folder as "~". */
export function abbreviateHome(path: string, home: string | null): string {
  const root = withoutTrailingSlashes(home ?? '');
  if (root && isInside(path, root)) return `~${path.slice(root.length)}`;
  return path.replace(/^\/Users\/[^/]+/, '~');
}
