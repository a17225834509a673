import { Globe } from 'lucide-react';
import { useMemo } from 'react';
import { cx } from '@/components/cx';
import type { Message, ToolCall } from '@/data';
import { ExternalLink } from '@/features/markdown/links';
import { Markdown } from '@/features/markdown/Markdown';
import { counted } from '@/lib/format';
import { doneToolLabel, failedToolLabel } from '@/lib/toolLabels';
import { asFields, asList, asText, isFields } from '@/lib/values';
import { sendMessage } from '@/stores/chat';
import { CardList } from '../cards/CardList';
import { finishedCards } from '../cards/cards';
import { ChoiceCard } from '../cards/ChoiceCard';
import { StatusMark } from '../cards/StatusMark';
import { AnswerHeader } from './AnswerHeader';
import { Attachments } from './Attachments';
import { CopyButton } from './CopyButton';
import { Disclosure } from './Disclosure';
import { FeedbackButtons } from './Feedback';
import { GeneratedImage } from './GeneratedImage';
import { splitSegments } from './segments';

const MAX_ACTION_ROWS = 5;

/** How much of a failed call's answer is shown under it; the whole is in its title. */
const MAX_REASON_CHARS = 2000;

function ActionRow({ call: { name, status, result } }: { call: ToolCall }) {
  if (status !== 'error') {
    return (
      <li className="flex items-center gap-2">
        <StatusMark status={status === 'completed' ? status : 'running'} />
        {doneToolLabel(name)}
      </li>
    );
  }
  const reason = result?.trim().slice(0, MAX_REASON_CHARS);
  return (
    <li className="flex flex-col gap-0.5 text-error">
      <span className="flex items-center gap-2">
        <StatusMark status="error" />
        {failedToolLabel(name)}
      </span>
      {reason && (
        <span title={reason} className="ml-6 line-clamp-3 text-xs whitespace-pre-line">
          {reason}
        </span>
      )}
    </li>
  );
}

function Actions({ calls }: { calls: ToolCall[] }) {
  if (calls.length === 0) return null;
  return (
    <Disclosure label={counted(calls.length, 'action')}>
      <ul className="flex flex-col gap-1.5">
        {calls.length > MAX_ACTION_ROWS && (
          <li className="text-xs">+{calls.length - MAX_ACTION_ROWS} more</li>
        )}
        {calls.slice(-MAX_ACTION_ROWS).map((call, index) => (
          <ActionRow key={index} call={call} />
        ))}
      </ul>
    </Disclosure>
  );
}

function Sources({ grounding }: { grounding: unknown }) {
  const pages = asList(asFields(grounding).groundingChunks).map((chunk) =>
    asFields(asFields(chunk).web),
  );
  if (pages.length === 0) return null;
  return (
    <section className="flex flex-wrap items-center gap-1.5 text-xs">
      <h3 className="mr-1 font-medium text-secondary">Sources</h3>
      {pages.map(({ uri, title }, index) => (
        <ExternalLink
          key={index}
          href={asText(uri)}
          className="flex max-w-56 items-center gap-1.5 rounded-md border px-2 py-1 hover:bg-hover"
        >
          <Globe size={12} className="shrink-0 text-secondary" />
          <span className="truncate">{asText(title) || asText(uri)}</span>
        </ExternalLink>
      ))}
    </section>
  );
}

export function AssistantMessage({ message }: { message: Message }) {
  const { sessionId, content, attachments, metadata = {} } = message;
  const cards = useMemo(() => finishedCards(message), [message]);
  const thinking = asText(metadata.thinkingContent);
  return (
    <article aria-label="Answer" className="group flex flex-col gap-2">
      <AnswerHeader />
      <div
        className={cx(
          'flex flex-col gap-3',
          message.status === 'error' && 'rounded-xl border border-error/30 bg-error/6 px-3.5 py-3',
        )}
      >
        {thinking && (
          <Disclosure label="Thinking">
            <p className="max-h-[300px] overflow-y-auto wrap-anywhere whitespace-pre-wrap">
              {thinking}
            </p>
          </Disclosure>
        )}
        {splitSegments(content).map((segment, index) =>
          typeof segment === 'string' ? (
            <div key={index} className="chat-text">
              <Markdown text={segment} />
            </div>
          ) : (
            <ChoiceCard
              key={index}
              choice={segment}
              onSend={(text) => sendMessage(sessionId, text)}
            />
          ),
        )}
        {asList(metadata.imageBlocks)
          .filter(isFields)
          .map((block, index) => (
            <GeneratedImage key={index} block={block} />
          ))}
        <CardList sessionId={sessionId} cards={cards} />
        <Actions calls={cards.actions} />
        {attachments && <Attachments attachments={attachments} downloadable />}
        <Sources grounding={metadata.groundingMetadata} />
      </div>
      <footer className="-mt-1 -ml-1 flex gap-0.5">
        <CopyButton text={content} />
        <FeedbackButtons message={message} />
      </footer>
    </article>
  );
}
