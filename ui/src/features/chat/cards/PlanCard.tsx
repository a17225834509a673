import { ListChecks } from 'lucide-react';
import { cx } from '@/components/cx';
import { planStepDuration } from '../durations';
import type { Plan, PlanItem } from './cards';
import { StatusMark } from './StatusMark';

function Step({ item }: { item: PlanItem }) {
  const { status } = item;
  return (
    <li className="flex gap-2.5 text-sm">
      <span className="mt-0.5">
        <StatusMark status={status} />
      </span>
      <div className="min-w-0 flex-1 wrap-anywhere">
        <p
          className={cx(
            status === 'in_progress' && 'font-medium',
            status === 'skipped' && 'text-secondary line-through',
          )}
        >
          {item.content}
        </p>
        {status === 'in_progress' && (
          <p className="text-xs text-secondary italic">{item.activeForm}</p>
        )}
        {status === 'completed' && (
          <p className="line-clamp-2 text-xs text-secondary">{item.result}</p>
        )}
        {status === 'failed' && <p className="text-xs text-error">{item.error}</p>}
      </div>
      {status === 'completed' && item.durationMs !== undefined && (
        <span className="text-xs leading-5 text-secondary tabular-nums">
          {planStepDuration(item.durationMs)}
        </span>
      )}
    </li>
  );
}

export function PlanCard({ plan }: { plan: Plan }) {
  return (
    <section aria-label="Plan" className="rounded-xl border bg-card px-3.5 py-3">
      <header className="mb-2.5 flex items-center gap-2.5 text-sm">
        <ListChecks size={15} className="text-secondary" />
        <span className="flex-1 font-medium">Plan</span>
        <span className="text-xs text-secondary tabular-nums">{`${plan.completed} / ${plan.total}`}</span>
        {plan.failed > 0 && <span className="text-xs text-error">{plan.failed} failed</span>}
      </header>
      <ol className="flex flex-col gap-2">
        {plan.items.map((item, index) => (
          <Step key={`${item.id} ${index}`} item={item} />
        ))}
      </ol>
    </section>
  );
}
