import { type ComponentProps, type ReactNode, useRef } from 'react';
import { cx } from './cx';

/** The look of every control that takes a value. */
export const CONTROL =
  'w-full min-w-0 rounded-lg border bg-input px-3 outline-none transition-colors focus:border-accent focus:ring-3 focus:ring-accent/15 disabled:opacity-50';

/** Labels the one control inside it. */
export function Field({
  label,
  hint,
  children,
}: {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
}) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{label}</span>
      {children}
      {hint && <span className="text-xs wrap-anywhere text-secondary">{hint}</span>}
    </label>
  );
}

export function TextInput({ className, ...rest }: ComponentProps<'input'>) {
  return <input type="text" className={cx(CONTROL, 'h-9', className)} {...rest} />;
}

export function TextArea({ className, ...rest }: ComponentProps<'textarea'>) {
  return <textarea className={cx(CONTROL, 'resize-none py-2', className)} {...rest} />;
}

interface RenameInputProps {
  label: string;
  value: string;
  maxLength: number;
  /** Called with the trimmed text, when that is neither empty nor unchanged. */
  onRename: (name: string) => void;
  onClose: () => void;
  className?: string;
}

/** Takes a name's place while it is edited: Enter or leaving saves, Escape does not. */
export function RenameInput({
  label,
  value,
  maxLength,
  onRename,
  onClose,
  className,
}: RenameInputProps) {
  const isClosed = useRef(false);
  const close = (text: string) => {
    if (isClosed.current) return;
    isClosed.current = true;
    if (text.trim() && text.trim() !== value) onRename(text.trim());
    onClose();
  };
  return (
    <input
      autoFocus
      aria-label={label}
      defaultValue={value}
      maxLength={maxLength}
      className={cx(CONTROL, className)}
      onFocus={(event) => event.target.select()}
      onBlur={(event) => close(event.target.value)}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== 'Escape') return;
        event.stopPropagation();
        close(event.key === 'Enter' ? event.currentTarget.value : value);
      }}
    />
  );
}
