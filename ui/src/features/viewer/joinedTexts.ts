/**
 * Many short texts kept as few long ones: those of every few thousand are joined into one, with
 * where each starts beside it. A string of its own for each would be a small object among the
 * much garbage that reading a large file leaves, and each would keep the memory around it from
 * being given back long after that garbage is collected.
 */

/** The texts joined into one. */
const BLOCK_TEXTS = 4096;

export class JoinedTexts {
  /** The texts before `open`, BLOCK_TEXTS to each. */
  private blocks: string[] = [];
  /** For each block, where each of its texts starts, and where the last ends. */
  private starts: Uint32Array[] = [];
  /** The texts after the last block. */
  private open: string[] = [];

  get count(): number {
    return this.blocks.length * BLOCK_TEXTS + this.open.length;
  }

  push(text: string): void {
    this.open.push(text);
    if (this.open.length === BLOCK_TEXTS) this.close();
  }

  /** The text at `at`, or undefined where there is none, as at 1.5. */
  at(at: number): string | undefined {
    if (!Number.isInteger(at) || at < 0 || at >= this.count) return undefined;
    const block = Math.floor(at / BLOCK_TEXTS);
    const starts = this.starts[block];
    const text = this.blocks[block];
    if (!starts || text === undefined) return this.open[at - block * BLOCK_TEXTS];
    const index = at % BLOCK_TEXTS;
    return text.slice(starts[index], starts[index + 1]);
  }

  private close(): void {
    const starts = new Uint32Array(BLOCK_TEXTS + 1);
    this.open.forEach((text, index) => (starts[index + 1] = (starts[index] ?? 0) + text.length));
    this.blocks.push(this.open.join(''));
    this.starts.push(starts);
    this.open = [];
  }
}
