import { Check, Info, TriangleAlert, X } from 'lucide-react';
import { removeToast, useToastStore } from '@/stores/toasts';
import { IconButton } from './Button';
import { cx } from './cx';

const LOOKS = {
  success: { Icon: Check, color: 'text-success' },
  error: { Icon: TriangleAlert, color: 'text-error' },
  warning: { Icon: TriangleAlert, color: 'text-warning' },
  info: { Icon: Info, color: 'text-secondary' },
};

export function ToastHost() {
  const toasts = useToastStore((state) => state.toasts);
  return (
    <div
      aria-live="polite"
      className="fixed right-4 bottom-4 z-50 flex max-w-[min(380px,100vw-32px)] flex-col items-end gap-2"
    >
      {toasts.map(({ id, type, message, leaving }) => {
        const { Icon, color } = LOOKS[type];
        return (
          <div
            key={id}
            className={cx(
              'flex items-center gap-2.5 rounded-xl border bg-raised py-2 pr-2 pl-3.5 text-sm shadow-float',
              leaving ? 'animate-slide-out' : 'animate-slide-in',
            )}
          >
            <Icon size={16} className={cx('shrink-0', color)} />
            <span className="wrap-anywhere">{message}</span>
            <IconButton icon={X} label="Close" size="sm" onClick={() => removeToast(id)} />
          </div>
        );
      })}
    </div>
  );
}
