import { FolderPlus, MessageSquare, Plus } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/Button';
import { Page, PageHeader, Section } from '@/components/Page';
import { EmptyState } from '@/components/States';
import { counted } from '@/lib/format';
import { useAuthStore } from '@/stores/auth';
import { createSession, currentTasks, newestFirst, useChatStore } from '@/stores/chat';
import { childFolders, useFolderStore } from '@/stores/folders';
import { FolderGrid } from './FolderCard';
import { FolderDialog } from './FolderDialog';
import { TaskList } from './TaskCard';

const MAX_RECENT = 10;

function greeting(name: string | undefined): string {
  const hour = new Date().getHours();
  const words = hour < 12 ? 'Good morning' : hour < 17 ? 'Good afternoon' : 'Good evening';
  return name ? `${words}, ${name}` : words;
}

export function Home() {
  const name = useAuthStore(({ user }) => user?.name || user?.email.split('@')[0]);
  const sessions = useChatStore((state) => state.sessions);
  const folders = childFolders(
    useFolderStore((state) => state.projects),
    null,
  );
  const [isCreating, setCreating] = useState(false);
  const recent = currentTasks(sessions).slice(0, MAX_RECENT);
  const archived = newestFirst(sessions).filter((task) => task.isArchived);

  return (
    <Page>
      <PageHeader
        title={greeting(name)}
        subtitle={`${counted(recent.length, 'recent task')} · ${counted(folders.length, 'folder')}`}
      >
        <Button variant="primary" icon={Plus} onClick={() => createSession()}>
          New task
        </Button>
        <Button icon={FolderPlus} onClick={() => setCreating(true)}>
          New folder
        </Button>
      </PageHeader>
      {folders.length > 0 && (
        <Section title="Folders">
          <FolderGrid folders={folders} />
        </Section>
      )}
      {recent.length > 0 && (
        <Section title="Recent tasks">
          <TaskList tasks={recent} />
        </Section>
      )}
      {folders.length + recent.length === 0 && (
        <div className="flex rounded-2xl border border-dashed border-line-strong py-8">
          <EmptyState
            icon={MessageSquare}
            title="No tasks or folders yet. Create one to get started."
          />
        </div>
      )}
      {archived.length > 0 && (
        <Section title="Archived">
          <TaskList tasks={archived} />
        </Section>
      )}
      {isCreating && <FolderDialog onClose={() => setCreating(false)} />}
    </Page>
  );
}
