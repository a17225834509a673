import { useState } from 'react';
import { Button } from '@/components/Button';
import { Dialog } from '@/components/Dialog';
import { Field, TextInput } from '@/components/Field';
import { useWork } from '@/components/hooks';
import { ErrorBox, Spinner } from '@/components/States';
import { invokeDeleteAccount } from '@/data';
import { signOut } from '@/stores/auth';

const WORD = 'DELETE';
const EXPIRED =
  'Your session has expired. Please close this dialog, sign out, sign back in, and try again.';

export function DeleteAccountDialog({ onClose }: { onClose: () => void }) {
  const [typed, setTyped] = useState('');
  const [failure, setFailure] = useState('');
  const [isDeleting, start] = useWork('Account deletion failed:');

  async function deleteAccount(): Promise<void> {
    setFailure('');
    const outcome = await invokeDeleteAccount().catch((error: unknown) => {
      setFailure('Account deletion failed. Please try again.');
      throw error;
    });
    if (outcome === 'session_expired') return setFailure(EXPIRED);
    onClose();
    await signOut();
  }
  return (
    <Dialog
      title="Delete Account"
      onClose={onClose}
      actions={
        <>
          <Button disabled={isDeleting} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="danger"
            disabled={isDeleting || typed.trim().toUpperCase() !== WORD}
            onClick={() => start(deleteAccount)}
          >
            {isDeleting && <Spinner size={14} />}
            Delete Forever
          </Button>
        </>
      }
    >
      <p className="text-secondary">
        This will permanently delete your account and all associated data including conversations,
        projects, memory files, and usage history. This action cannot be undone.
      </p>
      <Field
        label={
          <>
            Type <b className="font-mono text-error">{WORD}</b> to confirm
          </>
        }
      >
        <TextInput
          autoFocus
          autoComplete="off"
          spellCheck={false}
          placeholder={WORD}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
        />
      </Field>
      {failure && <ErrorBox>{failure}</ErrorBox>}
    </Dialog>
  );
}
