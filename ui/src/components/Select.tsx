import { ChevronDown } from 'lucide-react';
import type { ComponentProps } from 'react';
import { cx } from './cx';
import { CONTROL } from './Field';

export function Select({ className, ...rest }: ComponentProps<'select'>) {
  return (
    <span className="relative flex min-w-0 items-center">
      <select className={cx(CONTROL, 'appearance-none truncate pr-8', className)} {...rest} />
      <ChevronDown size={14} className="pointer-events-none absolute right-2.5 text-secondary" />
    </span>
  );
}
