import type { LucideIcon } from 'lucide-react';
import type { ComponentProps } from 'react';
import { cx } from './cx';

const BASE =
  'inline-flex shrink-0 items-center justify-center rounded-lg transition-colors disabled:opacity-40';

const VARIANTS = {
  primary: 'bg-primary text-surface enabled:hover:bg-primary/85',
  accent: 'bg-accent text-white enabled:hover:bg-accent/90',
  secondary: 'border bg-raised text-primary enabled:hover:bg-hover',
  ghost: 'text-secondary enabled:hover:bg-primary/6 enabled:hover:text-primary',
  danger: 'bg-error text-white enabled:hover:bg-error/90',
};

const SIZES = {
  sm: 'h-7 gap-1.5 px-2.5 text-xs',
  md: 'h-8 gap-1.5 px-3 text-sm',
  lg: 'h-10 gap-2 px-4 text-base',
};
const SQUARES = { sm: 'size-6', md: 'size-7', lg: 'size-8' };

interface ButtonProps extends ComponentProps<'button'> {
  variant?: keyof typeof VARIANTS;
  size?: keyof typeof SIZES;
  icon?: LucideIcon;
}

export function Button({
  variant = 'secondary',
  size = 'md',
  icon: Icon,
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      type="button"
      className={cx(
        BASE,
        'font-medium whitespace-nowrap',
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    >
      {Icon && <Icon size={size === 'sm' ? 13 : 15} />}
      {children}
    </button>
  );
}

interface IconButtonProps extends Omit<ButtonProps, 'children'> {
  icon: LucideIcon;
  /** The tooltip, and the name that a screen reader says. */
  label: string;
}

/** Shows as switched on while `aria-pressed` is true. */
export function IconButton({
  icon: Icon,
  label,
  variant = 'ghost',
  size = 'md',
  className,
  ...rest
}: IconButtonProps) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className={cx(
        BASE,
        'aria-pressed:bg-accent/12 aria-pressed:text-accent',
        VARIANTS[variant],
        SQUARES[size],
        className,
      )}
      {...rest}
    >
      <Icon size={size === 'sm' ? 14 : 16} />
    </button>
  );
}
