import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, expect, test } from 'vitest';
import { addPane, createSession, sendMessage, setViewerQuote } from '@/stores/chat';
import { core } from '@/testing/core';
import { hosted, refusal } from '@/testing/hosted';
import { emit, settle, withSignedInUser } from '@/testing/signedIn';
import { MainPage } from './MainPage';

withSignedInUser();
let task: string;

const idle = () => act(() => settle());
const lastSent = () => core.argsOf('chat_send').at(-1)?.message;

beforeEach(async () => {
  task = createSession();
  render(<MainPage />);
  await idle();
});

async function receive(text: string, events: () => void = () => {}): Promise<void> {
  await act(async () => {
    await sendMessage(task, 'Go');
    events();
    emit(task, 'text_delta', { text });
    emit(task, 'done', { assistant_message_id: 'answer' });
    await settle();
  });
}

test('hostile Markdown stays text, and leads nowhere unsafe', async () => {
  await receive(
    '<script>x()</script>\n\n<img src=x onerror=x()>\n\n[a](javascript:x()) ![b](data:text/html,x) [c](https://example.com)',
  );
  const answer = screen.getByLabelText('Answer');
  expect(answer.textContent).toContain('<script>x()</script>');
  expect(answer.querySelector('.markdown :is(script, img)')).toBeNull();

  for (const link of answer.querySelectorAll('a')) expect(fireEvent.click(link)).toBe(false);
  expect(core.argsOf('shell.open')).toEqual([{ url: 'https://example.com' }]);
});

test('Markdown too deep for the parser is shown as it was written', async () => {
  await receive(`${'>'.repeat(6000)} deep`);
  expect(screen.getByLabelText('Answer').textContent).toContain('>>> deep');
});

test('a multiple choice is sent in the order of its options, and once', async () => {
  await receive(
    `:::choice:${JSON.stringify({ question: 'Which?', options: [...'abcdefghijkl'], multiSelect: true })}:::`,
  );
  for (const label of ['l', 'a', 'c', 'Run action (3)']) fireEvent.click(screen.getByText(label));
  await idle();
  expect(lastSent()).toBe('a, c, l');
  expect(screen.queryByText(/Run action/)).toBeNull();
});

test('a failed action says that it failed, and why, in the words of its tool', async () => {
  const reason = 'Command exited with code 1\nbash: line 1: notes.txt: Read-only file system';
  await receive('Could not.', () => {
    emit(task, 'tool_use_start', { id: 'e', name: 'doc_edit', input: {} });
    emit(task, 'tool_result', { id: 'e', output: 'Read-only mode: cannot write', is_error: true });
    emit(task, 'tool_use_start', { id: 's', name: 'shell_exec', input: {} });
    emit(task, 'tool_result', { id: 's', output: `${reason}\n`, is_error: true });
    emit(task, 'tool_use_start', { id: 'r', name: 'file_read', input: {} });
    emit(task, 'tool_result', { id: 'r', output: 'text' });
  });
  fireEvent.click(screen.getByText('3 actions'));
  const rows = screen.getAllByRole('listitem').map((row) => row.innerText ?? row.textContent);
  expect(rows).toEqual([
    'Editing document failedRead-only mode: cannot write',
    `Performing action failed${reason}`,
    'Read file',
  ]);
});

test('a preview is heard only from its own frame, sends only while in use, and grows to 600 px at most', async () => {
  core.answer('open_preview', () => 'about:blank');
  await receive('', () => {
    emit(task, 'tool_use_start', { id: 't', name: 'render_html' });
    emit(task, 'tool_result', { id: 't', output: '{"status":"html_rendered","html":"<p>"}' });
  });
  const frame = screen.getByTitle<HTMLIFrameElement>('HTML Preview');
  const post = (source: Window | null, data: object) =>
    fireEvent(window, new MessageEvent('message', { source, data }));
  const activation = { isActive: false };
  Object.defineProperty(navigator, 'userActivation', { value: activation, configurable: true });
  const sent = () => core.argsOf('chat_send').length;
  const before = sent();

  post(window, { type: 'velmar-iframe-submit', data: 'forged' });
  post(frame.contentWindow, { type: 'velmar-iframe-height', height: 2000 });
  expect(screen.queryByRole('alertdialog')).toBeNull();
  // Without a click in the frame, or with the click elsewhere, the person is asked.
  frame.tabIndex = 0;
  for (const [isActive, focused] of [
    [false, frame],
    [true, screen.getByLabelText('Message')],
  ] as const) {
    activation.isActive = isActive;
    focused.focus();
    post(frame.contentWindow, { type: 'velmar-iframe-submit', data: `asked ${isActive}` });
    await idle();
    expect(sent()).toBe(before);
    post(frame.contentWindow, { type: 'velmar-iframe-submit', data: 'swapped' });
    expect(screen.getByRole('alertdialog').textContent).toContain(`send "asked ${isActive}"`);
    fireEvent.click(within(screen.getByRole('alertdialog')).getByText("Don't send"));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  }
  post(frame.contentWindow, { type: 'velmar-iframe-submit', data: 'confirmed' });
  fireEvent.click(within(screen.getByRole('alertdialog')).getByText('Send'));
  await idle();
  expect([sent() - before, lastSent()]).toEqual([1, 'confirmed']);
  await act(async () => {
    emit(task, 'done', { assistant_message_id: 'second' });
    await settle();
  });

  activation.isActive = true;
  frame.focus();
  post(frame.contentWindow, { type: 'velmar-iframe-submit', data: 'clicked' });
  await idle();
  expect([sent() - before, lastSent(), frame.parentElement?.style.height]).toEqual([
    2,
    'clicked',
    '600px',
  ]);
  expect(screen.queryByRole('alertdialog')).toBeNull();
  Reflect.deleteProperty(navigator, 'userActivation');
});

test('a like that was not stored is taken back, and feedback names the question', async () => {
  await receive('Fine');
  hosted.on('PATCH messages', ({ body }) => (body.liked ? refusal(500) : undefined));
  fireEvent.click(screen.getByTitle('Good response'));
  await idle();
  expect(screen.getByTitle('Good response').getAttribute('aria-pressed')).toBe('false');

  fireEvent.click(screen.getByTitle('Bad response'));
  fireEvent.change(screen.getByLabelText('Feedback'), { target: { value: ' Wrong ' } });
  fireEvent.click(screen.getByText('Submit'));
  await idle();
  expect(hosted.bodiesOf('POST message_feedback')).toMatchObject([
    { assistant_message_id: 'answer', user_content: 'Go', feedback_text: 'Wrong' },
  ]);
  expect(screen.getByTitle('Bad response').getAttribute('aria-pressed')).toBe('true');
});

test('the composer refuses too many or too large files, and sends a quote first', async () => {
  const field = screen.getByLabelText('Message');
  const drop = (...sizes: number[]) =>
    fireEvent.drop(field, {
      dataTransfer: { files: sizes.map((size) => ({ name: 'a.bin', type: '', size })) },
    });
  drop(1, 1, 1, 1);
  drop(1, 1);
  expect(screen.getByRole('alert').textContent).toBe('Maximum 5 files per message');
  drop(62_914_560);
  expect(screen.getByRole('alert').textContent).toBe('a.bin exceeds the 50 MB limit (60.0 MB)');
  expect(screen.getAllByLabelText('Remove a.bin')).toHaveLength(4);

  act(() => setViewerQuote('Clause 3', '/w/deal.docx'));
  fireEvent.change(field, { target: { value: ' Shorten ' } });
  fireEvent.keyDown(field, { key: 'Enter' });
  fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
  await idle();
  expect(core.argsOf('chat_send')).toMatchObject([
    { message: '[From deal.docx]:\n```\nClause 3\n```\n\nShorten' },
  ]);
  expect(screen.queryByText('Quoted')).toBeNull();
});

test('typed text stays with its pane when another one closes', async () => {
  act(() => addPane());
  fireEvent.change(screen.getAllByLabelText('Message')[1]!, { target: { value: 'Draft' } });
  fireEvent.click(screen.getAllByTitle('Close pane')[0]!);
  await idle();
  expect(screen.getByLabelText<HTMLTextAreaElement>('Message').value).toBe('Draft');
});

test('tool calls of any shape keep the chat on screen, live and finished', async () => {
  const odd = [null, 7, 'text', [], { path: 7, query: {}, pattern: [1] }, { file_path: { a: 1 } }];
  await act(async () => {
    await sendMessage(task, 'Go');
    odd.forEach((input, index) =>
      emit(task, 'tool_use_start', { id: `${index}`, name: 'file_read', input }),
    );
    emit(task, 'tool_use_start', { id: 's', name: 'show_file', input: { path: 7 } });
    emit(task, 'tool_result', { id: 's', output: '{"status":"file_card","filename":{}}' });
    emit(task, 'text_delta', { text: ':::choice:{"question":{},"options":[[],{}]}:::' });
    await settle(20);
  });
  expect(screen.getByLabelText('Answer in progress').textContent).toContain('Reading file');

  await act(async () => {
    emit(task, 'done', { assistant_message_id: null });
    await settle();
  });
  expect(screen.getByLabelText('Answer')).toBeDefined();
  expect(screen.getByText('Go')).toBeDefined();
});
