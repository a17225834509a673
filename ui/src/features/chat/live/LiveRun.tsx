import { useEffect, useMemo } from 'react';
import { Badge } from '@/components/Badge';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { Markdown } from '@/features/markdown/Markdown';
import { isLive, type StreamState, useChatStore } from '@/stores/chat';
import { CardList } from '../cards/CardList';
import { liveCards } from '../cards/cards';
import { AnswerHeader } from '../message/AnswerHeader';
import { tierOf } from './progress';
import { ProgressIndicator } from './ProgressIndicator';
import { SubagentRow } from './SubagentRow';

interface LiveRunProps {
  sessionId: string;
  /** Called when there is more to see. */
  onGrow: () => void;
}

function LiveView({ sessionId, onGrow, stream }: LiveRunProps & { stream: StreamState }) {
  const { content, toolCalls, subagentRuns } = stream;
  const cards = useMemo(() => liveCards(toolCalls), [toolCalls]);
  const tier = tierOf(stream.usageMeta?.model);
  useEffect(onGrow, [onGrow, content, toolCalls, subagentRuns.length]);

  return (
    <article aria-label="Answer in progress" aria-busy className="flex flex-col gap-3 pb-4">
      <AnswerHeader live>
        {tier && <Badge>{tier}</Badge>}
        {!content && <Badge tone="accent">working</Badge>}
      </AnswerHeader>
      <CardList sessionId={sessionId} cards={cards} />
      {subagentRuns.map((run) => (
        <SubagentRow key={run.runId} run={run} />
      ))}
      {content && (
        <div className="chat-text">
          <Markdown text={content} streaming />
        </div>
      )}
      <ProgressIndicator key={content ? 'below the text' : 'alone'} calls={toolCalls} />
    </article>
  );
}

/** The only part of a chat that follows the stream, so that a frame costs the same in any chat. */
export function LiveRun(props: LiveRunProps) {
  const { sessionId } = props;
  const stream = useChatStore((state) =>
    isLive(sessionId, state) ? state.streaming[sessionId] : undefined,
  );
  const askedId = useChatStore((state) => state.activeMessageId[sessionId]);
  if (!stream) return null;
  // Whatever the model sent that cannot be drawn, the rest of the chat stays, and so does its text.
  return (
    <ErrorBoundary
      resetKey={stream}
      fallback={<p className="chat-text whitespace-pre-wrap">{stream.content}</p>}
    >
      <LiveView key={askedId} stream={stream} {...props} />
    </ErrorBoundary>
  );
}
