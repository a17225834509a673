const FENCE = /^\s*(`{3,}|~{3,})(.*)$/;
/** What may carry on a list after an empty line. */
const CONTINUATION = /^(\s|[-+*]\s|\d+[.)]\s)/;

/**
 * Cuts Markdown at those empty lines after which it reads the same on its own, so that a text
 * that grows is parsed again only in its last block.
 */
export function splitBlocks(text: string): string[] {
  const blocks: string[][] = [[]];
  let openFence = '';
  let previous: string | undefined;
  for (const line of text.split('\n')) {
    if (!openFence && previous === '' && line && !CONTINUATION.test(line)) blocks.push([]);
    blocks.at(-1)?.push(line);
    const [, fence, info] = FENCE.exec(line) ?? [];
    if (fence && !openFence) openFence = fence;
    else if (fence?.startsWith(openFence) && !info?.trim()) openFence = '';
    previous = line;
  }
  return blocks.map((lines) => lines.join('\n'));
}
