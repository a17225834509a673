import { memo, useEffect, useRef } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { LoadingDots } from '@/components/States';
import type { Message } from '@/data';
import { isLive, isQueued, loadOlderMessages, useChatStore } from '@/stores/chat';
import { LiveRun } from '../live/LiveRun';
import { AssistantMessage } from '../message/AssistantMessage';
import { UserMessage, type Waiting } from '../message/UserMessage';
import { useChatScroll } from './useChatScroll';
import { useTail } from './useTail';

const LOAD_AHEAD = '100px 0px 0px';

const MessageView = memo(function MessageView({
  message,
  waiting,
}: {
  message: Message;
  waiting?: Waiting;
}) {
  return (
    <ErrorBoundary
      resetKey={message}
      fallback={<p className="chat-text whitespace-pre-wrap">{message.content}</p>}
    >
      {message.role === 'user' ? (
        <UserMessage message={message} waiting={waiting} />
      ) : (
        <AssistantMessage message={message} />
      )}
    </ErrorBoundary>
  );
});

export function MessageList({ sessionId, messages }: { sessionId: string; messages: Message[] }) {
  const task = useChatStore(
    useShallow((state) => ({
      isLive: isLive(sessionId, state),
      isStopped: state.stoppedSessions[sessionId],
      askedId: state.activeMessageId[sessionId],
      hasOlder: state.hasMoreMessages[sessionId],
      oldest: state.oldestFetched[sessionId],
      isLoading: state.isLoadingMessages[sessionId] ?? false,
    })),
  );
  const list = useRef<HTMLDivElement>(null);
  const marker = useRef<HTMLDivElement>(null);
  const earlier = useRef<HTMLDivElement>(null);
  const { hidden, trim } = useTail(list, earlier, messages.length);
  const { follow, onScroll } = useChatScroll(list, {
    ...task,
    messageCount: messages.length,
    onEnd: trim,
  });

  // Observed anew after each page, in case the marker is still in view.
  useEffect(() => {
    if (!marker.current || hidden > 0) return;
    const observer = new IntersectionObserver(
      (changes) => changes.at(-1)?.isIntersecting && loadOlderMessages(sessionId),
      { root: list.current, rootMargin: LOAD_AHEAD },
    );
    observer.observe(marker.current);
    return () => observer.disconnect();
  }, [sessionId, task.oldest, hidden]);

  const headOfQueue = messages.find(isQueued);
  function waitingOf(message: Message): Waiting | undefined {
    if (!isQueued(message) || message.id === task.askedId) return undefined;
    if (!task.isStopped) return 'in_queue';
    return message === headOfQueue && !task.isLive ? 'runnable' : 'held';
  }

  return (
    <div
      ref={list}
      role="log"
      aria-label="Messages"
      onScroll={onScroll}
      className="min-h-0 flex-1 overflow-y-scroll pl-2.5 contain-strict [overflow-anchor:none]"
    >
      <div className="mx-auto max-w-[748px] px-1.5 pt-5 @lg:px-3.5">
        {hidden > 0 && <div ref={earlier} className="h-10" />}
        {hidden === 0 && task.hasOlder && (
          <div ref={marker} className="flex h-10 items-start justify-center text-xs text-secondary">
            {task.isLoading ? (
              <LoadingDots className="pt-1 text-lg" />
            ) : (
              'Scroll up for older messages'
            )}
          </div>
        )}
        <div className="space-y-3 pb-3 contain-layout">
          {messages.slice(hidden).map((message) => (
            <MessageView key={message.id} message={message} waiting={waitingOf(message)} />
          ))}
        </div>
        <LiveRun sessionId={sessionId} onGrow={follow} />
      </div>
    </div>
  );
}
