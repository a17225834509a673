import { useNavigate } from 'react-router';
import { MoreMenu } from '@/components/Menu';
import type { Folder } from '@/data';
import { colorOf, deleteProject } from '@/stores/folders';
import { TimeAgo } from './marks';
import { folderMenu } from './menus';

function FolderCard({ folder }: { folder: Folder }) {
  const navigate = useNavigate();
  const open = () => void navigate(`/folders/${folder.id}`);
  return (
    <li className="group relative">
      <button
        type="button"
        onClick={open}
        className="block w-full rounded-xl border bg-card p-4 text-left transition hover:border-line-strong hover:shadow-soft"
      >
        <svg aria-hidden width="36" height="29" viewBox="0 0 40 32" fill={colorOf(folder)}>
          <path
            opacity="0.5"
            d="M0 4a4 4 0 0 1 4-4h10a4 4 0 0 1 3 1.3L19.4 4H36a4 4 0 0 1 4 4v12H0z"
          />
          <rect y="8" width="40" height="24" rx="4" />
        </svg>
        <span className="mt-3 block truncate font-medium">{folder.name}</span>
        <span className="block truncate text-xs text-secondary">
          Last active <TimeAgo time={folder.lastAccessedAt} />
        </span>
      </button>
      <MoreMenu
        label="Folder options"
        className="absolute top-2.5 right-2.5 reveal"
        items={folderMenu(folder, { rename: open, delete: () => deleteProject(folder.id) })}
      />
    </li>
  );
}

export function FolderGrid({ folders }: { folders: Folder[] }) {
  return (
    <ul className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-3">
      {folders.map((folder) => (
        <FolderCard key={folder.id} folder={folder} />
      ))}
    </ul>
  );
}
