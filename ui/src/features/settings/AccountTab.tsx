import { ChevronRight, Download, LogOut, Pencil, Trash2 } from 'lucide-react';
import { type ComponentProps, type ReactNode, useRef, useState } from 'react';
import { Avatar } from '@/components/Brand';
import { Button } from '@/components/Button';
import { TextInput } from '@/components/Field';
import { useWork } from '@/components/hooks';
import { Page, PageHeader } from '@/components/Page';
import { Spinner } from '@/components/States';
import { invokeExportData } from '@/data';
import { firstCharacters } from '@/lib/format';
import { saveFileDialog, writeFileBytes } from '@/platform/commands';
import { signOut, updateProfile, useAuthStore, type User } from '@/stores/auth';
import { DeleteAccountDialog } from './DeleteAccountDialog';
import { Group, Row } from './rows';

const MAX_NAME = 60;

function initialsOf({ name, email }: User): string {
  const words = name?.match(/\S+/g) ?? [email || '?'];
  return words
    .slice(0, 2)
    .map((word) => firstCharacters(word, 1).toUpperCase())
    .join('');
}

async function exportData(): Promise<void> {
  const data = await invokeExportData();
  const text = typeof data === 'string' ? data : JSON.stringify(data, null, 2);
  const [today] = new Date().toISOString().split('T');
  const path = await saveFileDialog(`velmar-data-export-${today}.json`);
  if (path) await writeFileBytes(path, new TextEncoder().encode(text));
}

/** Stays open when the name cannot be saved. */
function NameEditor({ name, onClose }: { name: string; onClose: () => void }) {
  const [isSaving, start] = useWork('[settings] Failed to save the name:');
  const isAbandoned = useRef(false);
  function save(text: string): void {
    const typed = text.trim();
    if (isAbandoned.current || !typed || typed === name) onClose();
    else start(() => updateProfile({ name: typed }).then(onClose));
  }
  return (
    <div className="-my-1 flex w-56 items-center gap-2">
      <TextInput
        autoFocus
        aria-label="Name"
        defaultValue={name}
        maxLength={MAX_NAME}
        readOnly={isSaving}
        onFocus={(event) => event.target.select()}
        onBlur={(event) => save(event.target.value)}
        onKeyDown={(event) => {
          isAbandoned.current = event.key === 'Escape';
          if (isAbandoned.current || event.key === 'Enter') save(event.currentTarget.value);
        }}
      />
      {isSaving && <Spinner />}
    </div>
  );
}

function ActionRow({
  icon,
  label,
  description,
  ...rest
}: ComponentProps<'button'> & { icon: ReactNode; label: string; description: string }) {
  return (
    <button
      type="button"
      className="flex w-full items-center gap-3.5 px-4 py-3 text-left transition-colors first:rounded-t-xl last:rounded-b-xl enabled:hover:bg-hover"
      {...rest}
    >
      {icon}
      <span className="flex-1">
        <span className="block font-medium">{label}</span>
        <span className="block text-sm text-secondary">{description}</span>
      </span>
      <ChevronRight size={15} className="text-tertiary" />
    </button>
  );
}

function Profile({ user }: { user: User }) {
  const [isEditing, setEditing] = useState(false);
  return (
    <div className="divide-y rounded-xl border bg-card">
      <div className="flex items-center gap-4 p-4">
        <Avatar initials={initialsOf(user)} size={48} />
        <div className="min-w-0">
          <p className="truncate text-lg font-semibold">{user.name || 'User'}</p>
          <p className="truncate text-sm text-secondary">{user.email}</p>
        </div>
      </div>
      <Row label="Email">
        <span className="truncate text-sm text-secondary">{user.email || '--'}</span>
      </Row>
      <Row label="Name">
        {isEditing ? (
          <NameEditor name={user.name ?? ''} onClose={() => setEditing(false)} />
        ) : (
          <button
            type="button"
            title="Edit name"
            className="flex min-w-0 items-center gap-2 rounded-md text-sm text-secondary hover:text-primary"
            onClick={() => setEditing(true)}
          >
            <span className="truncate">{user.name || 'Not set'}</span>
            <Pencil size={13} className="shrink-0" />
          </button>
        )}
      </Row>
    </div>
  );
}

export function AccountTab() {
  const user = useAuthStore((state) => state.user);
  const [isExporting, start] = useWork('Export failed:');
  const [isDeleting, setDeleting] = useState(false);
  return (
    <Page narrow>
      <PageHeader title="Account" subtitle="Manage your profile and your data." />
      {user && <Profile user={user} />}
      <Group title="Data & Privacy">
        <ActionRow
          icon={isExporting ? <Spinner /> : <Download size={16} className="text-secondary" />}
          label="Export My Data"
          description="Download all your data as JSON"
          disabled={isExporting}
          onClick={() => start(exportData)}
        />
        <ActionRow
          icon={<Trash2 size={16} className="text-error" />}
          label="Delete Account"
          description="Permanently delete your account and all data"
          onClick={() => setDeleting(true)}
        />
      </Group>
      <Button icon={LogOut} className="self-start" onClick={signOut}>
        Sign Out
      </Button>
      {isDeleting && <DeleteAccountDialog onClose={() => setDeleting(false)} />}
    </Page>
  );
}
