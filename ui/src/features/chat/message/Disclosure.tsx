import { ChevronRight } from 'lucide-react';
import { type ReactNode, useState } from 'react';
import { cx } from '@/components/cx';

/** A quiet line that opens onto details. */
export function Disclosure({ label, children }: { label: string; children: ReactNode }) {
  const [isOpen, setOpen] = useState(false);
  return (
    <div>
      <button
        type="button"
        aria-expanded={isOpen}
        className="flex items-center gap-1 rounded text-sm text-secondary hover:text-primary"
        onClick={() => setOpen(!isOpen)}
      >
        {label}
        <ChevronRight size={14} className={cx('transition-transform', isOpen && 'rotate-90')} />
      </button>
      {isOpen && <div className="mt-2 ml-1 border-l-2 pl-3 text-sm text-secondary">{children}</div>}
    </div>
  );
}
