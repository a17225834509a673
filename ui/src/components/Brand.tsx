import logo from '../../../resources/icons/velmar.svg';
import { cx } from './cx';

export function Logo({ size, className }: { size: number; className?: string }) {
  return (
    <img
      src={logo}
      alt=""
      width={size}
      height={size}
      draggable={false}
      className={cx('shrink-0', className)}
    />
  );
}

export function Avatar({ initials, size = 28 }: { initials: string; size?: number }) {
  return (
    <span
      aria-hidden
      style={{ width: size, height: size, fontSize: Math.round(size * 0.4) }}
      className="grid shrink-0 place-items-center rounded-full bg-linear-135 from-[#ff8a4c] via-[#f0568c] to-[#8e4ec6] leading-none font-semibold text-white select-none"
    >
      {initials}
    </span>
  );
}
