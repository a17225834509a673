import { asFields, asList, displayText, parseJson } from '@/lib/values';

const CHOICE_LINE = /^:::choice:(.*):::$/s;
const FILE_START = /<file\s/;
const FILE_END = '</file>';

export interface Choice {
  question: string;
  options: string[];
  multiSelect: boolean;
}

/** Markdown, or a choice card. */
export type Segment = string | Choice;

/** By hand, because one expression for the whole block takes quadratic time on unclosed tags. */
function withoutFileBlocks(content: string): string {
  let shown = '';
  for (let rest = content; ;) {
    const start = rest.search(FILE_START);
    const body = start < 0 ? -1 : rest.indexOf('>', start);
    const end = body < 0 ? -1 : rest.indexOf(FILE_END, body);
    if (end < 0) return shown + rest;
    shown += rest.slice(0, start);
    rest = rest.slice(end + FILE_END.length);
  }
}

function choiceOf(line: string): Choice | null {
  const payload = CHOICE_LINE.exec(line.trim())?.[1];
  if (!payload) return null;
  const { question, options, multiSelect } = asFields(parseJson(payload));
  if (!question || asList(options).length === 0) return null;
  return {
    question: displayText(question),
    options: asList(options).map(displayText),
    multiSelect: multiSelect === true,
  };
}

export function splitSegments(content: string): Segment[] {
  const segments: Segment[] = [];
  let lines: string[] = [];
  for (const line of withoutFileBlocks(content).split('\n')) {
    const choice = choiceOf(line);
    if (!choice) {
      lines.push(line);
      continue;
    }
    segments.push(lines.join('\n').trim(), choice);
    lines = [];
  }
  return [...segments, lines.join('\n').trim()].filter((segment) => segment !== '');
}
