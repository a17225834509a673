import type { ReactNode } from 'react';
import { cx } from './cx';

/** A screen that scrolls, with its content in a centred column. */
export function Page({ narrow, children }: { narrow?: boolean; children: ReactNode }) {
  return (
    <div className="@container h-full min-w-0 flex-1 overflow-y-auto">
      <div
        className={cx(
          'mx-auto flex flex-col gap-8 px-4 py-6 @lg:px-8 @lg:py-12',
          narrow ? 'max-w-[660px]' : 'max-w-[820px]',
        )}
      >
        {children}
      </div>
    </div>
  );
}

export function PageHeader({
  title,
  subtitle,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <header className="flex flex-wrap items-center justify-between gap-4">
      <div className="min-w-0">
        <h1 className="text-2xl font-semibold tracking-tight wrap-anywhere">{title}</h1>
        {subtitle && <p className="mt-1 text-secondary">{subtitle}</p>}
      </div>
      {children && <div className="flex flex-wrap items-center gap-2">{children}</div>}
    </header>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <h2 className="text-sm font-medium text-secondary">{title}</h2>
      {children}
    </section>
  );
}
