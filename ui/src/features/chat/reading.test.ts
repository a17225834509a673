import { expect, test } from 'vitest';
import { routeOf } from '@/app/DesktopNavigation';
import type { Message, ToolCall } from '@/data';
import { splitBlocks } from '@/features/markdown/blocks';
import { abbreviateHome, isInside } from '@/lib/paths';
import { doneToolLabel, runningToolLabel } from '@/lib/toolLabels';
import { finishedCards, liveCards } from './cards/cards';
import { progressPhrase, tierOf, toolDetail } from './live/progress';
import { splitSegments } from './message/segments';

const call = (name: string, result: unknown, params: unknown = {}): ToolCall => ({
  id: name,
  name,
  params,
  status: 'completed',
  result: typeof result === 'string' ? result : JSON.stringify(result),
});
const shown = (filePath: string) =>
  call('show_file', { status: 'file_card', filePath, filename: filePath });
const plan = (total: number) => call('todo_update', { todos: [], progress: { total } });

test.each([
  [
    'a\n :::choice:{"question":"Q","options":["x"]}::: \nb',
    ['a', { question: 'Q', options: ['x'], multiSelect: false }, 'b'],
  ],
  [
    ':::choice:{"question":{"a":1},"options":[{},2]}:::',
    [{ question: '{"a":1}', options: ['{}', '2'], multiSelect: false }],
  ],
  [':::choice:{"question":"Q","options":[]}:::', [':::choice:{"question":"Q","options":[]}:::']],
  [':::choice:{nope}:::', [':::choice:{nope}:::']],
  ['a<file path="x">1\n2</file>b<file\ny>3</file> <file>c</file>', ['ab <file>c</file>']],
])('%j is cut into segments', (content, segments) => {
  expect(splitSegments(content)).toEqual(segments);
});

test('a finished message has one card for each file, and the live view all of them', () => {
  const toolCalls = [
    call('file_write', 'File written: a.md'),
    shown('a.md'),
    shown('a.md'),
    shown('b.py'),
    call('file_write', 'File written: /w/c.CSV '),
    plan(1),
    plan(2),
    call('show_file', '[1]'),
    call('render_html', { status: 'html_rendered', html: 7 }),
  ];
  const files = [
    { filePath: 'a.md' },
    { filePath: '/d.pdf' },
    { filePath: '/d.pdf' },
    { storagePath: 'e' },
    { filePath: 'f.py' },
    null,
  ];
  const cards = finishedCards({ toolCalls, metadata: { files } } as Partial<Message> as Message);

  expect(cards.files.map(({ filename, mimeType }) => `${filename} ${mimeType}`)).toEqual([
    'a.md application/octet-stream',
    'c.CSV text/csv',
    'd.pdf application/octet-stream',
  ]);
  expect(cards.actions.map(({ name }) => name)).toEqual([
    'file_write',
    'show_file',
    'show_file',
    'show_file',
    'render_html',
  ]);
  expect(cards.plan?.total).toBe(2);
  expect(liveCards(toolCalls).files).toHaveLength(5);
});

test('the live view finds words for any call, model and time', () => {
  const inputs = [{ path: '/reports/q3.docx' }, { path: 7, query: 'q'.repeat(50) }, null, 'text'];
  expect(inputs.map((input) => toolDetail(call('x', '', input)))).toEqual([
    'q3.docx',
    'q'.repeat(40),
    '',
    '',
  ]);
  expect(
    ['gemini-2.5-flash-lite', 'x-flash-image', 'claude-opus-4-6', 'heavy', 'heavyweight'].map(
      tierOf,
    ),
  ).toEqual(['Light', 'Image', 'Complex', 'Heavy', undefined]);
  expect([progressPhrase(29, 1), progressPhrase(60, 0), progressPhrase(180, 1)]).toEqual([
    '',
    'Processing, this may take a moment',
    'Still working on it, hang tight (1 actions done)',
  ]);
  expect(
    ['doc_edit', 'todo_update', 'constructor'].flatMap((name) => [
      runningToolLabel(name),
      doneToolLabel(name),
    ]),
  ).toEqual([
    'Editing document',
    'Edited document',
    'Todo update',
    'todo update',
    'Constructor',
    'constructor',
  ]);
});

test('streamed Markdown is never cut inside a fence or a list', () => {
  const blocks = ['# A\n', '````\n```\n\nx\n````\n', 'Steps\n\n1. a\n\n   b\n\n2. c\n', 'End'];
  expect(splitBlocks(blocks.join('\n'))).toEqual(blocks);
});

test('paths are compared by whole parts', () => {
  expect(['/data/x', '/data/x/a', '/data/xy'].map((path) => isInside(path, '/data/x/'))).toEqual([
    true,
    true,
    false,
  ]);
  expect(
    ['/home/ada/Work', '/home/adam', '/Users/bo/W'].map((path) =>
      abbreviateHome(path, '/home/ada'),
    ),
  ).toEqual(['~/Work', '/home/adam', '~/W']);
});

test('a deep link names a route of this page', () => {
  expect(['velmar://folders/7?a=b#c', 'velmar:////evil.example', 'nonsense'].map(routeOf)).toEqual([
    '/folders/7?a=b',
    '/evil.example',
    null,
  ]);
});
