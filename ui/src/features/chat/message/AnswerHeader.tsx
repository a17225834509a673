import type { ReactNode } from 'react';
import { Logo } from '@/components/Brand';

export function AnswerHeader({ live = false, children }: { live?: boolean; children?: ReactNode }) {
  return (
    <header className="flex items-center gap-2">
      <Logo size={20} className={live ? 'animate-pulse' : undefined} />
      <span className="text-sm font-semibold">velmar</span>
      {children}
    </header>
  );
}
