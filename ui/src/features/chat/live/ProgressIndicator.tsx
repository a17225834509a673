import { memo, useEffect, useState } from 'react';
import { LoadingDots } from '@/components/States';
import type { ToolCall } from '@/data';
import { doneToolLabel, runningToolLabel } from '@/lib/toolLabels';
import { StatusMark } from '../cards/StatusMark';
import { elapsedTime, toolDuration } from '../durations';
import { progressPhrase, toolDetail } from './progress';

const RECENT_CALLS = 6;
const MAX_DONE_ROWS = 5;
const SHOW_TIME_AFTER_S = 8;

/** Whole seconds since the first drawing, or since `epoch` last changed. */
function useSecondsSince(epoch: string): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const start = Date.now();
    const tick = () => setSeconds(Math.round((Date.now() - start) / 1000));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [epoch]);
  return seconds;
}

function StepRow({ call }: { call: ToolCall }) {
  return (
    <li className="flex items-center gap-2 text-xs">
      <StatusMark status={call.status} />
      <span className="shrink-0">{doneToolLabel(call.name)}</span>
      <span className="flex-1 truncate text-secondary">{toolDetail(call)}</span>
      <span className="text-secondary tabular-nums">{toolDuration(call.durationMs)}</span>
    </li>
  );
}

export const ProgressIndicator = memo(function ProgressIndicator({ calls }: { calls: ToolCall[] }) {
  const recent = calls.slice(-RECENT_CALLS);
  const done = recent.filter(({ status }) => status === 'completed');
  const running = recent.find(({ status }) => status === 'running');
  const seconds = useSecondsSince('start');
  const secondsOnStep = useSecondsSince(`${done.length} ${running?.name}`);
  const detail = toolDetail(running) || progressPhrase(seconds, done.length);
  const rows = [...done.slice(-MAX_DONE_ROWS), ...(running ? [running] : [])];

  return (
    <section aria-label="Progress" className="overflow-hidden rounded-xl border bg-card">
      <div className="px-3.5 py-2.5">
        <div className="flex items-center gap-1.5 text-sm font-medium">
          <span className="truncate">{running ? runningToolLabel(running.name) : 'Thinking'}</span>
          <LoadingDots className="mt-1 gap-0.5! text-[10px] text-accent" />
          {secondsOnStep >= SHOW_TIME_AFTER_S && (
            <span className="ml-auto text-xs font-normal text-secondary tabular-nums">
              {elapsedTime(seconds)}
            </span>
          )}
        </div>
        {detail && <p className="truncate text-xs text-secondary">{detail}</p>}
        {rows.length > 0 && (
          <ol className="mt-2.5 flex flex-col gap-1.5">
            {rows.map((call, index) => (
              <StepRow key={index} call={call} />
            ))}
          </ol>
        )}
      </div>
      <div className="h-0.5 w-1/3 animate-sweep bg-linear-to-r from-transparent via-accent to-transparent" />
    </section>
  );
});
