import { ChevronRight, FolderOpen, FolderPlus, FolderX, Plus } from 'lucide-react';
import { Fragment, useEffect, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { Button } from '@/components/Button';
import { Field, RenameInput, TextArea } from '@/components/Field';
import { MoreMenu } from '@/components/Menu';
import { Page, Section } from '@/components/Page';
import { EmptyState } from '@/components/States';
import type { Folder } from '@/data';
import { ColorChoice } from '@/features/tasks/ColorChoice';
import { FolderGrid } from '@/features/tasks/FolderCard';
import { FolderDialog, FolderPicker, MAX_FOLDER_NAME } from '@/features/tasks/FolderDialog';
import { folderMenu } from '@/features/tasks/menus';
import { useTaskNavigation } from '@/features/tasks/navigation';
import { TaskList } from '@/features/tasks/TaskCard';
import { asText } from '@/lib/values';
import { currentTasks, setActiveSessionId, useChatStore } from '@/stores/chat';
import {
  childFolders,
  colorOf,
  deleteProject,
  folderChain,
  setActiveProject,
  setFolderColor,
  updateProject,
  updateProjectFolder,
  updateProjectSettings,
  useFolderStore,
} from '@/stores/folders';

const CRUMB = 'max-w-40 truncate rounded hover:text-primary';

function Breadcrumb({ chain }: { chain: Folder[] }) {
  return (
    <nav
      aria-label="Breadcrumb"
      className="-mb-5 flex flex-wrap items-center gap-1 text-sm text-secondary"
    >
      <Link to="/" className={CRUMB} onClick={() => setActiveSessionId(null)}>
        Home
      </Link>
      {chain.map(({ id, name }, index) => (
        <Fragment key={index}>
          <ChevronRight size={13} className="text-tertiary" />
          {index < chain.length - 1 ? (
            <Link to={`/folders/${id}`} className={CRUMB}>
              {name}
            </Link>
          ) : (
            <span aria-current="page" className="truncate text-primary">
              {name}
            </span>
          )}
        </Fragment>
      ))}
    </nav>
  );
}

function Header({ folder }: { folder: Folder }) {
  const [isRenaming, setRenaming] = useState(false);
  const [isCreating, setCreating] = useState(false);
  const { newTask } = useTaskNavigation();
  const navigate = useNavigate();
  const menu = folderMenu(folder, {
    rename: () => setRenaming(true),
    delete: () => {
      deleteProject(folder.id);
      void navigate('/');
    },
  });
  return (
    <header className="flex flex-wrap items-center gap-3">
      <div className="flex min-w-48 flex-1 items-center gap-3">
        <span className="size-3 shrink-0 rounded-full" style={{ background: colorOf(folder) }} />
        {isRenaming ? (
          <RenameInput
            label="Folder name"
            value={folder.name}
            maxLength={MAX_FOLDER_NAME}
            className="h-8 text-xl font-semibold"
            onRename={(name) => updateProject(folder.id, { name })}
            onClose={() => setRenaming(false)}
          />
        ) : (
          <h1 className="truncate text-2xl font-semibold tracking-tight">{folder.name}</h1>
        )}
      </div>
      <div className="flex items-center gap-2">
        <Button variant="primary" icon={Plus} onClick={() => newTask(folder.id)}>
          New task
        </Button>
        <Button icon={FolderPlus} onClick={() => setCreating(true)}>
          Subfolder
        </Button>
        <MoreMenu label="Folder actions" items={menu} />
      </div>
      {isCreating && <FolderDialog parentId={folder.id} onClose={() => setCreating(false)} />}
    </header>
  );
}

function FolderSettings({ folder }: { folder: Folder }) {
  const { id } = folder;
  return (
    <details className="group/settings">
      <summary className="flex w-fit cursor-pointer list-none items-center gap-1.5 rounded text-sm font-medium text-secondary select-none hover:text-primary">
        <ChevronRight size={14} className="transition-transform group-open/settings:rotate-90" />
        Folder settings
      </summary>
      <div className="mt-3 flex flex-col gap-5 rounded-xl border p-4">
        <fieldset>
          <legend className="mb-2 text-sm font-medium">Color</legend>
          <ColorChoice value={folder.color} onChange={(color) => setFolderColor(id, color)} />
        </fieldset>
        <Field label="Working Folder">
          <FolderPicker path={folder.folderPath} onPick={(path) => updateProjectFolder(id, path)} />
        </Field>
        <Field label="Custom Instructions">
          <TextArea
            rows={3}
            placeholder="Custom instructions for this folder..."
            value={asText(folder.settings.instructions)}
            onChange={(event) =>
              updateProjectSettings(id, { instructions: event.target.value || null })
            }
          />
        </Field>
      </div>
    </details>
  );
}

export function FolderPage() {
  const { folderId = '' } = useParams();
  const folders = useFolderStore((state) => state.projects);
  const sessions = useChatStore((state) => state.sessions);
  useEffect(() => setActiveProject(folderId), [folderId]);

  const chain = folderChain(folders, folderId);
  const folder = chain.at(-1);
  if (!folder) return <EmptyState icon={FolderX} title="Folder not found" />;

  const subfolders = childFolders(folders, folderId);
  const tasks = currentTasks(sessions).filter((task) => task.projectId === folderId);
  return (
    <Page key={folderId}>
      <Breadcrumb chain={chain} />
      <Header folder={folder} />
      {subfolders.length > 0 && (
        <Section title="Subfolders">
          <FolderGrid folders={subfolders} />
        </Section>
      )}
      {tasks.length > 0 && (
        <Section title="Tasks">
          <TaskList tasks={tasks} />
        </Section>
      )}
      {subfolders.length + tasks.length === 0 && (
        <div className="flex rounded-2xl border border-dashed border-line-strong">
          <EmptyState icon={FolderOpen} title="This folder is empty. Create a task or subfolder." />
        </div>
      )}
      <FolderSettings folder={folder} />
    </Page>
  );
}
