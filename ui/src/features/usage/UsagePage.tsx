import { ChartColumn, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { IconButton } from '@/components/Button';
import { Page, PageHeader } from '@/components/Page';
import { Segmented } from '@/components/Segmented';
import { Select } from '@/components/Select';
import { EmptyState, ErrorState, LoadingState } from '@/components/States';
import { fetchUsage, type UsageRecord } from '@/data';
import { resetOnSignOut } from '@/lib/userScope';
import { errorMessage } from '@/lib/values';
import { figuresOf, MODELS, type Period, PERIODS, rangeOf } from './usage';

interface Usage {
  records: UsageRecord[];
  error?: string;
}

const cache = new Map<string, Usage>();
resetOnSignOut(() => cache.clear());

/** What was last read for this choice, while it is read again. */
function useUsage(period: Period, model: string) {
  const key = `${period} ${model}`;
  const [round, setRound] = useState(0);
  const [last, setLast] = useState<{ key: string; round: number; usage: Usage }>();
  const refresh = useCallback(() => setRound((count) => count + 1), []);

  useEffect(() => {
    let isCurrent = true;
    const settle = (usage: Usage) => isCurrent && setLast({ key, round, usage });
    const { from, to } = rangeOf(period);
    fetchUsage(from, to, model).then(
      (records) => {
        cache.set(key, { records });
        settle({ records });
      },
      (error: unknown) =>
        settle({ records: [], error: errorMessage(error) || 'Failed to fetch usage data' }),
    );
    window.addEventListener('focus', refresh);
    return () => {
      isCurrent = false;
      window.removeEventListener('focus', refresh);
    };
  }, [key, period, model, round, refresh]);

  const isRead = last?.key === key;
  return {
    usage: isRead ? last.usage : cache.get(key),
    isReading: !isRead || last.round !== round,
    refresh,
  };
}

function Figures({ usage: { records, error } }: { usage: Usage }) {
  return (
    <>
      <dl className="grid gap-3 @md:grid-cols-3">
        {figuresOf(records).map(({ label, value, note }) => (
          <div key={label} className="rounded-xl border bg-card p-4">
            <dt className="text-sm font-medium text-secondary">{label}</dt>
            <dd className="mt-2 text-2xl font-semibold tracking-tight tabular-nums">{value}</dd>
            <dd className="mt-1 text-xs text-secondary">{note}</dd>
          </div>
        ))}
      </dl>
      {error && <ErrorState title="Could not load usage data">{error}</ErrorState>}
      {!error && records.length === 0 && (
        <EmptyState icon={ChartColumn} title="No usage data yet">
          Usage shows up here once you chat with the agent.
        </EmptyState>
      )}
    </>
  );
}

export function UsagePage() {
  const [period, setPeriod] = useState<Period>('this_month');
  const [model, setModel] = useState('');
  const { usage, isReading, refresh } = useUsage(period, model);
  return (
    <Page>
      <PageHeader title="Usage" subtitle={rangeOf(period).label}>
        <Segmented label="Period" value={period} options={PERIODS} onChange={setPeriod} />
        <div className="w-32">
          <Select
            aria-label="Model"
            className="h-7 text-xs"
            value={model}
            onChange={(event) => setModel(event.target.value)}
          >
            <option value="">All models</option>
            {Object.entries(MODELS).map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
          </Select>
        </div>
        <IconButton
          icon={RefreshCw}
          label="Refresh"
          className={isReading ? '*:animate-spin' : undefined}
          onClick={refresh}
        />
      </PageHeader>
      {usage ? <Figures usage={usage} /> : <LoadingState />}
    </Page>
  );
}
