import type { ReactNode } from 'react';
import { cx } from './cx';

const TONES = {
  neutral: 'bg-primary/6 text-secondary',
  accent: 'bg-accent/12 text-accent',
  warning: 'bg-warning/15 text-amber-700 dark:text-warning',
};

export function Badge({
  tone = 'neutral',
  children,
}: {
  tone?: keyof typeof TONES;
  children: ReactNode;
}) {
  return (
    <span
      className={cx(
        'shrink-0 rounded-md px-1.5 text-[11px] leading-[18px] font-medium',
        TONES[tone],
      )}
    >
      {children}
    </span>
  );
}
