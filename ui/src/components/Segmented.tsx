import type { ReactNode } from 'react';
import { cx } from './cx';

interface SegmentedProps<T> {
  label: string;
  value: T;
  options: readonly { value: T; label: ReactNode; title?: string }[];
  onChange: (value: T) => void;
}

/** One choice out of a few, side by side. */
export function Segmented<T>({ label, value, options, onChange }: SegmentedProps<T>) {
  return (
    <div
      role="group"
      aria-label={label}
      className="inline-flex shrink-0 rounded-lg bg-primary/5 p-0.5"
    >
      {options.map((option) => (
        <button
          key={String(option.value)}
          type="button"
          title={option.title}
          aria-pressed={option.value === value}
          onClick={() => onChange(option.value)}
          className={cx(
            'flex h-6 items-center gap-1.5 rounded-md px-2.5 text-xs font-medium whitespace-nowrap transition-colors',
            option.value === value
              ? 'bg-surface shadow-xs dark:bg-line-strong'
              : 'text-secondary hover:text-primary',
          )}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
