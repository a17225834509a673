import { useEffect, useState } from 'react';
import { Logo } from '@/components/Brand';
import { Button } from '@/components/Button';
import { ErrorState, LoadingDots } from '@/components/States';
import type { Conversation } from '@/data';
import { loadMessages, loadMissingMessages, useChatStore } from '@/stores/chat';
import { Composer } from '../composer/Composer';
import { AuditPanel } from './AuditPanel';
import { IndexBanner } from './IndexBanner';
import { MessageList } from './MessageList';
import { PaneHeader } from './PaneHeader';

function Welcome() {
  return (
    <div className="m-auto flex flex-col items-center px-6 py-2 text-center">
      <Logo size={40} className="mb-4 not-tall:hidden" />
      <h2 className="text-xl font-semibold tracking-tight">What shall we work on?</h2>
      <p className="mt-1.5 max-w-sm text-secondary">
        Ask velmar to read, compare, edit or create the documents in this folder.
      </p>
    </div>
  );
}

function Transcript({ task: { id, messageCount } }: { task: Conversation }) {
  const messages = useChatStore((state) => state.messages[id]);
  const isLoading = useChatStore((state) => state.isLoadingMessages[id]);
  useEffect(() => void loadMissingMessages(id), [id, messageCount]);

  if (messages?.length) return <MessageList key={id} sessionId={id} messages={messages} />;
  return (
    <div className="flex min-h-0 flex-1 overflow-y-auto">
      {messages || messageCount === 0 ? (
        <Welcome />
      ) : isLoading === false ? (
        <ErrorState
          title="The messages could not be loaded"
          action={<Button onClick={() => loadMessages(id)}>Try again</Button>}
        />
      ) : (
        <LoadingDots className="m-auto text-xl text-tertiary" />
      )}
    </div>
  );
}

interface ChatPaneProps {
  paneKey: string;
  index: number;
  sessionId: string;
}

export function ChatPane({ paneKey, index, sessionId }: ChatPaneProps) {
  const task = useChatStore((state) => state.sessions[sessionId]);
  const [isAuditOpen, setAuditOpen] = useState(false);
  if (!task) return null;
  return (
    <>
      <PaneHeader
        task={task}
        index={index}
        isAuditOpen={isAuditOpen}
        onToggleAudit={() => setAuditOpen(!isAuditOpen)}
      />
      <IndexBanner workspace={task.workspacePath} />
      <div className="relative flex min-h-0 flex-1 overflow-hidden">
        <div className="@container flex min-w-0 flex-1 flex-col pb-3">
          <Transcript task={task} />
          <Composer paneKey={paneKey} sessionId={sessionId} />
        </div>
        {isAuditOpen && task.workspacePath && (
          <AuditPanel sessionId={sessionId} workspace={task.workspacePath} />
        )}
      </div>
    </>
  );
}
