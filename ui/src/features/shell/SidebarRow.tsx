import type { ReactNode } from 'react';
import { cx } from '@/components/cx';

interface SidebarRowProps {
  icon: ReactNode;
  label: string;
  active?: boolean;
  /** Without it the row is inert. */
  onClick?: () => void;
  /** Stands at the right end. */
  children?: ReactNode;
  /** A button that takes the place of `children` while the row is pointed at. */
  action?: ReactNode;
}

export function SidebarRow({ icon, label, active, onClick, children, action }: SidebarRowProps) {
  return (
    <li
      className={cx(
        'group relative flex items-center rounded-lg',
        active ? 'bg-primary/7' : onClick && 'hover:bg-primary/4',
      )}
    >
      <button
        type="button"
        disabled={!onClick}
        aria-current={active ? 'page' : undefined}
        onClick={onClick}
        className={cx(
          'flex h-8 min-w-0 flex-1 items-center gap-2 rounded-lg px-2 text-left text-sm -outline-offset-2 disabled:text-secondary',
          active && 'font-medium',
        )}
      >
        <span className="grid w-4 shrink-0 place-items-center text-secondary">{icon}</span>
        <span className="flex-1 truncate">{label}</span>
        <span
          className={cx(
            'flex min-w-5 shrink-0 items-center justify-end gap-1.5 text-[11px] font-normal text-secondary',
            Boolean(action) &&
              'group-hover:invisible group-has-focus-visible:invisible group-has-aria-expanded:invisible',
          )}
        >
          {children}
        </span>
      </button>
      {action && <span className="absolute right-1 flex">{action}</span>}
    </li>
  );
}
