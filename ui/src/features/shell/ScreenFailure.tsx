import { Button } from '@/components/Button';
import { ErrorState } from '@/components/States';

export function ScreenFailure() {
  return (
    <div className="flex h-full flex-1">
      <ErrorState
        title="This screen could not be shown"
        action={<Button onClick={() => location.assign('/')}>Reload</Button>}
      >
        Your files and saved chats are not affected.
      </ErrorState>
    </div>
  );
}
