import { FolderOpen } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/Button';
import { cx } from '@/components/cx';
import { Dialog } from '@/components/Dialog';
import { CONTROL, Field, TextInput } from '@/components/Field';
import { type FolderColor, syncInBackground } from '@/data';
import { ignore } from '@/lib/async';
import { isInside } from '@/lib/paths';
import { selectFolder } from '@/platform/commands';
import { createProject, getRootFolder } from '@/stores/folders';
import { ColorChoice } from './ColorChoice';

export const MAX_FOLDER_NAME = 60;

interface FolderPickerProps {
  path: string | null;
  placeholder?: string;
  onPick: (path: string) => void;
}

/** Shows a folder on disk, and opens the system's picker for another. */
export function FolderPicker({
  path,
  placeholder = 'Choose folder...',
  onPick,
}: FolderPickerProps) {
  return (
    <button
      type="button"
      className={cx(CONTROL, 'flex h-9 items-center gap-2 hover:border-line-strong')}
      onClick={() => selectFolder().then((picked) => picked && onPick(picked), ignore)}
    >
      <FolderOpen size={15} className="shrink-0 text-secondary" />
      <span className={cx('truncate', path ? 'font-mono text-xs' : 'text-secondary')}>
        {path ?? placeholder}
      </span>
    </button>
  );
}

export function FolderDialog({
  parentId = null,
  onClose,
}: {
  parentId?: string | null;
  onClose: () => void;
}) {
  const [name, setName] = useState('');
  const [color, setColor] = useState<FolderColor>('gray');
  const [path, setPath] = useState<string | null>(null);
  const root = getRootFolder(parentId);
  const rootPath = root?.folderPath;

  function create(): void {
    if (!name.trim()) return;
    syncInBackground(createProject(name.trim(), null, path, parentId, color));
    onClose();
  }

  return (
    <Dialog
      title={parentId ? 'New subfolder' : 'New folder'}
      onClose={onClose}
      actions={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!name.trim()} onClick={create}>
            Create
          </Button>
        </>
      }
    >
      <Field label="Name">
        <TextInput
          autoFocus
          maxLength={MAX_FOLDER_NAME}
          placeholder={parentId ? 'Subfolder name...' : 'My folder...'}
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            // The focus returns to the button that opened the dialog, which would take this key.
            event.preventDefault();
            create();
          }}
        />
      </Field>
      {!parentId && (
        <fieldset>
          <legend className="mb-2 text-sm font-medium">Color</legend>
          <ColorChoice value={color} onChange={setColor} />
        </fieldset>
      )}
      <Field label="Working Folder" hint={rootPath && `Must be inside ${rootPath}`}>
        <FolderPicker
          path={path}
          placeholder={rootPath ? `Choose within ${root.name}...` : undefined}
          onPick={(picked) => (!rootPath || isInside(picked, rootPath)) && setPath(picked)}
        />
      </Field>
    </Dialog>
  );
}
