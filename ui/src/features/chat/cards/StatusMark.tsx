import { Circle, CircleCheck, CircleX, SkipForward } from 'lucide-react';
import { Spinner } from '@/components/States';

const SIZE = 16;

/** How a tool call, a step of a plan or a sub-agent stands. */
export function StatusMark({ status }: { status: string }) {
  switch (status) {
    case 'running':
    case 'in_progress':
      return <Spinner size={SIZE} className="text-accent" />;
    case 'completed':
      return (
        <CircleCheck
          size={SIZE}
          aria-label="Completed"
          className="shrink-0 fill-success text-white [&>circle]:stroke-success"
        />
      );
    case 'error':
    case 'failed':
      return (
        <CircleX
          size={SIZE}
          aria-label="Failed"
          className="shrink-0 fill-error text-white [&>circle]:stroke-error"
        />
      );
    case 'skipped':
      return <SkipForward size={SIZE} aria-label="Skipped" className="shrink-0 text-tertiary" />;
    default:
      return <Circle size={SIZE} aria-label="Pending" className="shrink-0 text-tertiary" />;
  }
}
