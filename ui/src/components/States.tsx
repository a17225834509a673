/** What a screen shows while it waits, has nothing to show, or has failed. */

import { CircleAlert, LoaderCircle, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { cx } from './cx';

export function Spinner({ size = 16, className }: { size?: number; className?: string }) {
  return <LoaderCircle size={size} className={cx('shrink-0 animate-spin', className)} />;
}

/** Three dots that pulse in turn, in the colour of the text. */
export function LoadingDots({ className }: { className?: string }) {
  return (
    <span
      role="status"
      aria-label="Loading"
      className={cx('inline-flex items-center gap-1', className)}
    >
      {[0, 200, 400].map((delay) => (
        <span
          key={delay}
          className="size-[0.35em] animate-pulse rounded-full bg-current"
          style={{ animationDelay: `${delay}ms`, animationDuration: '1.2s' }}
        />
      ))}
    </span>
  );
}

/** Fills the room that it is given. */
export function LoadingState({ children }: { children?: ReactNode }) {
  return (
    <div
      role="status"
      className="flex h-full items-center justify-center gap-2 p-8 text-sm text-secondary"
    >
      <Spinner />
      {children}
    </div>
  );
}

interface EmptyStateProps {
  icon: LucideIcon;
  title: string;
  /** A line of explanation. */
  children?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon: Icon, title, children, action }: EmptyStateProps) {
  return (
    <div className="m-auto flex max-w-sm flex-col items-center px-6 py-12 text-center">
      <span className="mb-3 grid size-10 place-items-center rounded-xl border bg-card text-secondary">
        <Icon size={18} />
      </span>
      <p className="font-medium wrap-anywhere">{title}</p>
      {children && <p className="mt-1 text-sm wrap-anywhere text-secondary">{children}</p>}
      {action && <div className="mt-4">{action}</div>}
    </div>
  );
}

export function ErrorState(props: Omit<EmptyStateProps, 'icon'>) {
  return (
    <div role="alert" className="m-auto">
      <EmptyState icon={CircleAlert} {...props} />
    </div>
  );
}

/** A failure inside a form. */
export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <p
      role="alert"
      className="flex gap-2 rounded-lg border border-error/25 bg-error/8 px-3 py-2 text-sm wrap-anywhere text-error"
    >
      <CircleAlert size={15} className="mt-0.5 shrink-0" />
      {children}
    </p>
  );
}
