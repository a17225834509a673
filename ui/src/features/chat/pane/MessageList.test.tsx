import { act, fireEvent, render, screen } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import type { Message } from '@/data';
import * as chat from '@/stores/chat';
import { useChatStore } from '@/stores/chat';
import { emit, settle, withSignedInUser } from '@/testing/signedIn';
import { MessageList } from './MessageList';

/** How often each stored message was drawn, by its id. */
const draws = vi.hoisted(() => new Map<string, number>());
vi.mock('../message/AssistantMessage', async (original) => {
  const { AssistantMessage } = await original<typeof import('../message/AssistantMessage')>();
  return {
    AssistantMessage(props: Parameters<typeof AssistantMessage>[0]) {
      draws.set(props.message.id, (draws.get(props.message.id) ?? 0) + 1);
      return <AssistantMessage {...props} />;
    },
  };
});

withSignedInUser();

const TASK = 't1';

function chatOf(count: number): Message[] {
  return Array.from({ length: count }, (_, index) => ({
    id: `m${index}`,
    sessionId: TASK,
    role: index % 2 ? 'assistant' : 'user',
    content: `Message ${index}`,
    status: 'done',
    createdAt: index,
  }));
}

test('a long chat draws its last messages, more as the user scrolls up, and fewer again at its end', () => {
  const observed: IntersectionObserverCallback[] = [];
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(callback: IntersectionObserverCallback) {
        observed.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
  const messages = chatOf(100);
  useChatStore.setState({ messages: { [TASK]: messages } });
  const { rerender } = render(<MessageList sessionId={TASK} messages={messages} />);
  const drawn = () => screen.getAllByRole('article').map((article) => article.textContent);
  expect(drawn()).toHaveLength(24);
  expect(drawn().at(-1)).toContain('Message 99');

  // The marker above the first message drawn comes into view.
  const reach = () =>
    act(() =>
      observed.at(-1)?.([{ isIntersecting: true } as IntersectionObserverEntry], {} as never),
    );
  reach();
  expect(drawn()).toHaveLength(48);
  expect(drawn()[0]).toContain('Message 52');
  for (let step = 0; step < 3; step++) reach();
  expect(drawn()).toHaveLength(100);

  // A selection in an earlier message keeps it drawn.
  const selection = vi.spyOn(document, 'getSelection');
  selection.mockReturnValue({ type: 'Range' } as Selection);
  fireEvent.scroll(screen.getByRole('log'));
  expect(drawn()).toHaveLength(100);
  selection.mockRestore();

  fireEvent.scroll(screen.getByRole('log'));
  expect(drawn()).toHaveLength(24);

  // A new message takes the list to its end, which the earlier messages then leave.
  for (let step = 0; step < 4; step++) reach();
  expect(drawn()).toHaveLength(100);
  const longer = chatOf(101);
  rerender(<MessageList sessionId={TASK} messages={longer} />);
  expect(drawn()).toHaveLength(24);
  expect(drawn().at(-1)).toContain('Message 100');
});

/** The list of a chat as the store holds it, following its changes. */
function renderLive(id: string) {
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
  const Live = () => (
    <MessageList sessionId={id} messages={useChatStore((s) => s.messages[id]) ?? []} />
  );
  return render(<Live />);
}

test('a streamed answer draws none of the messages before it again', async () => {
  const id = chat.createSession();
  useChatStore.setState((state) => ({ messages: { ...state.messages, [id]: chatOf(40) } }));
  void chat.sendMessage(id, 'Go on');
  await settle();
  renderLive(id);
  await settle(50);
  const before = new Map(draws);
  expect(before.size).toBeGreaterThan(0);

  for (const word of ['The ', 'tenant ', 'pays.']) {
    emit(id, 'text_delta', { text: word });
    await settle(50);
  }
  expect(screen.getByRole('log').textContent).toContain('The tenant pays.');
  expect(new Map(draws)).toEqual(before);
});

test("the model's pictures from the network wait for a click, while it writes and once it is done", async () => {
  const id = chat.createSession();
  void chat.sendMessage(id, 'Sum up my payroll');
  await settle();
  const { container } = renderLive(id);
  const address = 'https://x.test/p.png?salary=5200';
  const shown = () =>
    [...container.querySelectorAll('.markdown img')].map((image) => image.getAttribute('src'));

  emit(id, 'text_delta', { text: `Done. ![payroll](${address}) ![dot](dot.png)` });
  await settle(50);
  expect(screen.getByRole('article', { name: 'Answer in progress' }).textContent).toContain(
    `payroll${address}`,
  );
  expect(shown()).toEqual(['dot.png']);

  emit(id, 'done');
  await settle(50);
  const held = screen.getByRole('button', { name: /payroll/ });
  expect(held.textContent).toBe(`payroll${address}`);
  expect(shown()).toEqual(['dot.png']);
  fireEvent.click(held);
  expect(shown()).toEqual([address, 'dot.png']);
});
