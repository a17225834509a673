import {
  Calculator,
  ChevronRight,
  CircleAlert,
  FilePen,
  FilePlus,
  FileText,
  FileX,
  Globe,
  type LucideIcon,
  MousePointerClick,
  ScrollText,
  Search,
  Terminal,
  Zap,
} from 'lucide-react';
import { useCallback, useState } from 'react';
import { cx } from '@/components/cx';
import { useLoaded } from '@/components/hooks';
import { EmptyState, LoadingState } from '@/components/States';
import { fileName } from '@/lib/paths';
import { type AuditEntry, readAuditTrail } from '@/platform/commands';

interface Line {
  icon: LucideIcon;
  text: string;
  className?: string;
  details?: string[];
}

function linesOf(entry: AuditEntry): Line[] {
  return [
    ...entry.files_read.map(({ path }) => ({ icon: FileText, text: `Read: ${fileName(path)}` })),
    ...entry.files_modified.map(({ path, tool, operations }) => ({
      icon: FilePen,
      text: `Modified: ${fileName(path)} (${tool})`,
      details: operations,
    })),
    ...entry.files_created.map(({ path }) => ({
      icon: FilePlus,
      text: `Created: ${fileName(path)}`,
    })),
    ...entry.files_deleted.map(({ path }) => ({ icon: FileX, text: `Deleted: ${fileName(path)}` })),
    ...entry.web_searches.map(({ query, result_count }) => ({
      icon: Search,
      text: `Search: "${query}" (${result_count} results)`,
    })),
    ...entry.web_fetches.map(({ url }) => ({ icon: Globe, text: `Fetched: ${url}` })),
    ...entry.browser_actions.map(({ action, url }) => ({
      icon: MousePointerClick,
      text: `Browser: ${action} ${url ?? ''}`,
    })),
    ...entry.shell_commands.map(({ command }) => ({
      icon: Terminal,
      text: `$ ${command}`,
      className: 'font-mono',
    })),
    ...entry.calculations.map(({ expression, result }) => ({
      icon: Calculator,
      text: `${expression} = ${result}`,
    })),
    ...entry.subagents.map(({ model, task }) => ({
      icon: Zap,
      text: `Subagent (${model}): ${task}`,
    })),
    ...entry.errors.map(({ tool, error }) => ({
      icon: CircleAlert,
      text: `${tool}: ${error}`,
      className: 'text-error',
    })),
  ];
}

function timeOfDay(timestamp: string): string {
  const time = new Date(timestamp);
  return Number.isNaN(time.getTime())
    ? ''
    : time.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

function Turn({ entry, isLast }: { entry: AuditEntry; isLast: boolean }) {
  const [isOpen, setOpen] = useState(isLast);
  const lines = linesOf(entry);
  if (lines.length === 0) return null;
  return (
    <li className="border-b border-line-subtle text-xs">
      <button
        type="button"
        aria-expanded={isOpen}
        className="block w-full px-3 py-2.5 text-left -outline-offset-2 hover:bg-primary/4"
        onClick={() => setOpen(!isOpen)}
      >
        <span className="flex items-center gap-2 whitespace-nowrap text-secondary">
          <ChevronRight
            size={14}
            className={cx('shrink-0 transition-transform', isOpen && 'rotate-90')}
          />
          <span className="text-sm font-medium text-primary">Turn {entry.turn}</span>
          {timeOfDay(entry.timestamp)}
          <span className="ml-auto truncate font-mono text-[11px]">{entry.model}</span>
        </span>
        <span className="block truncate pl-5.5 text-secondary">
          {entry.merged_summary ?? entry.summary}
        </span>
      </button>
      {isOpen && (
        <ul className="flex flex-col gap-2 pt-0.5 pr-3 pb-3 pl-8.5">
          {lines.map(({ icon: Icon, text, className, details }, index) => (
            <li key={index} className={cx('flex gap-2 wrap-anywhere', className)}>
              <Icon size={13} className="mt-px shrink-0 opacity-60" />
              <div>
                {text}
                {details?.map((detail, row) => (
                  <p key={row} className="mt-1 pl-2 font-mono text-[11px] text-secondary">
                    {detail}
                  </p>
                ))}
              </div>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

function Trail({ entries }: { entries: AuditEntry[] }) {
  if (entries.length === 0) {
    return (
      <EmptyState icon={ScrollText} title="No audit trail entries for this conversation.">
        Enable audit trail in Settings to track what the agent reads and modifies.
      </EmptyState>
    );
  }
  return (
    <>
      <header className="flex items-baseline justify-between border-b border-line-subtle px-4 py-3">
        <h2 className="text-sm font-semibold">Audit Trail</h2>
        <p className="text-xs text-secondary">{entries.length} turns tracked</p>
      </header>
      <ol>
        {entries.map((entry, index) => (
          <Turn key={index} entry={entry} isLast={index === entries.length - 1} />
        ))}
      </ol>
    </>
  );
}

/** A column at the right of a pane; in a narrow pane it lies over the chat. */
export function AuditPanel({ sessionId, workspace }: { sessionId: string; workspace: string }) {
  const trail = useLoaded(
    useCallback(() => readAuditTrail(sessionId, workspace), [sessionId, workspace]),
  );
  return (
    <aside
      aria-label="Audit trail"
      className="inset-y-0 right-0 flex w-80 max-w-full shrink-0 flex-col overflow-y-auto border-l border-line-subtle bg-sidebar @max-2xl:absolute @max-2xl:shadow-float"
    >
      {trail.status === 'loading' ? (
        <LoadingState>Loading...</LoadingState>
      ) : (
        <Trail entries={trail.status === 'ready' ? trail.value : []} />
      )}
    </aside>
  );
}
