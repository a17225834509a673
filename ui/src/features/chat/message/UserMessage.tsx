import { Play, X } from 'lucide-react';
import { Badge } from '@/components/Badge';
import { Avatar } from '@/components/Brand';
import { Button } from '@/components/Button';
import { cx } from '@/components/cx';
import type { Message } from '@/data';
import { firstCharacters } from '@/lib/format';
import { useAuthStore } from '@/stores/auth';
import { dismissQueuedMessage, runQueuedMessage } from '@/stores/chat';
import { Attachments } from './Attachments';
import { CopyButton } from './CopyButton';

/** How a message waits: for its turn, behind another in a stopped task, or for the user's word. */
export type Waiting = 'in_queue' | 'held' | 'runnable';

function initialsOf(name: string): string {
  const parts = name
    .split(/[\s@]+/)
    .filter(Boolean)
    .slice(0, 2);
  return parts.map((part) => firstCharacters(part, 1).toUpperCase()).join('') || '?';
}

function Controls({ message, waiting }: { message: Message; waiting?: Waiting }) {
  const { sessionId, id } = message;
  if (message.metadata?.interjection === true) return <Badge tone="accent">Interjected</Badge>;
  if (!waiting) return <CopyButton text={message.content} />;
  return (
    <>
      {waiting === 'runnable' && (
        <Button
          size="sm"
          icon={Play}
          title="Run this message"
          onClick={() => runQueuedMessage(sessionId, id)}
        >
          Run
        </Button>
      )}
      <Button
        size="sm"
        variant="ghost"
        icon={X}
        title="Dismiss"
        onClick={() => dismissQueuedMessage(sessionId, id)}
      >
        Dismiss
      </Button>
      {waiting === 'in_queue' && <Badge>In queue</Badge>}
    </>
  );
}

export function UserMessage({ message, waiting }: { message: Message; waiting?: Waiting }) {
  const name = useAuthStore(({ user }) => user?.name || user?.email || '');
  return (
    <article aria-label="Your message" className="group flex justify-end gap-2.5">
      <div className="flex max-w-[85%] min-w-0 flex-col items-end gap-1">
        <div
          className={cx(
            'flex min-h-9 max-w-full flex-col gap-2 rounded-2xl rounded-tr-md bg-hover px-3.5 py-2',
            waiting && 'opacity-55',
          )}
        >
          {message.attachments && (
            <Attachments attachments={message.attachments} downloadable={false} />
          )}
          <p className="chat-text whitespace-pre-wrap">{message.content}</p>
        </div>
        <div className="flex min-h-6 items-center gap-1.5">
          <Controls message={message} waiting={waiting} />
        </div>
      </div>
      <Avatar initials={initialsOf(name)} />
    </article>
  );
}
