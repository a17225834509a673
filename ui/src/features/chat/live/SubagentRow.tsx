import { ChevronRight, Zap } from 'lucide-react';
import { useState } from 'react';
import { cx } from '@/components/cx';
import { Spinner } from '@/components/States';
import { firstCharacters } from '@/lib/format';
import type { SubagentRun } from '@/stores/chat';
import { StatusMark } from '../cards/StatusMark';
import { subagentDuration } from '../durations';

const LABEL_LENGTH = 60;
const TINTS = { running: 'text-accent', completed: 'text-success', failed: 'text-error' };
const OUTPUT = 'max-h-[200px] overflow-y-auto rounded-lg bg-primary/4 p-2 font-mono';

function Detail({ title, text, className }: { title: string; text?: string; className?: string }) {
  if (!text) return null;
  return (
    <div>
      <dt className="mb-1 font-medium text-secondary">{title}</dt>
      <dd className={cx('wrap-anywhere whitespace-pre-wrap', className)}>{text}</dd>
    </div>
  );
}

export function SubagentRow({ run }: { run: SubagentRun }) {
  const [isOpen, setOpen] = useState(false);
  const { status } = run;
  return (
    <div
      className={cx(
        'rounded-xl border text-xs',
        status === 'failed' ? 'border-error/30 bg-error/6' : 'bg-card',
      )}
    >
      <button
        type="button"
        aria-expanded={isOpen}
        className="flex w-full items-center gap-2.5 rounded-xl p-2 pr-3"
        onClick={() => setOpen(!isOpen)}
      >
        <span
          className={cx(
            'grid size-6 shrink-0 place-items-center rounded-md bg-current/12',
            TINTS[status],
          )}
        >
          {status === 'running' ? <Spinner size={13} /> : <Zap size={13} />}
        </span>
        <span className="flex-1 truncate text-left font-mono">
          {run.label || firstCharacters(run.task, LABEL_LENGTH)}
        </span>
        {run.durationMs !== undefined && (
          <span className="text-secondary tabular-nums">{subagentDuration(run.durationMs)}</span>
        )}
        {status !== 'running' && <StatusMark status={status} />}
        <ChevronRight
          size={14}
          className={cx('shrink-0 text-secondary transition-transform', isOpen && 'rotate-90')}
        />
      </button>
      {isOpen && (
        <dl className="flex flex-col gap-3 border-t p-3">
          <Detail title="Task" text={run.task} />
          {status === 'running' && (
            <Detail title="Output" text={run.streamContent} className={OUTPUT} />
          )}
          {status === 'completed' && (
            <Detail title="Result" text={run.resultText} className={OUTPUT} />
          )}
          {status === 'failed' && (
            <Detail
              title="Error"
              text={run.error}
              className="max-h-[120px] overflow-y-auto rounded-lg bg-error/10 p-2 text-error"
            />
          )}
        </dl>
      )}
    </div>
  );
}
