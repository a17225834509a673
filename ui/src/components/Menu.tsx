import { Ellipsis, type LucideIcon } from 'lucide-react';
import {
  type ComponentProps,
  type KeyboardEvent,
  type ReactNode,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { createPortal } from 'react-dom';
import { IconButton } from './Button';
import { cx } from './cx';
import { addLayer } from './layers';

const WINDOW_MARGIN = 8;
const GAP = 4;

interface MenuItem {
  label: string;
  icon: LucideIcon;
  /** Absent for an item that only heads its `content`. */
  onSelect?: () => void;
  content?: ReactNode;
  danger?: boolean;
}

/** `false` stands for an item that does not apply. */
export type MenuEntry = MenuItem | 'divider' | false;

interface Placement {
  above?: boolean;
  align?: 'start' | 'end';
  width?: number;
}

function place(menu: HTMLElement, anchor: DOMRect, { above, align = 'end' }: Placement): void {
  const { offsetWidth: width, offsetHeight: height } = menu;
  const inside = (value: number, room: number) =>
    `${Math.max(WINDOW_MARGIN, Math.min(value, room - WINDOW_MARGIN))}px`;
  const fitsBelow = anchor.bottom + GAP + height <= innerHeight - WINDOW_MARGIN;
  menu.style.top = inside(
    above || !fitsBelow ? anchor.top - GAP - height : anchor.bottom + GAP,
    innerHeight - height,
  );
  menu.style.left = inside(
    align === 'end' ? anchor.right - width : anchor.left,
    innerWidth - width,
  );
}

function moveFocus(menu: HTMLElement, step: 1 | -1): void {
  const buttons = [...menu.querySelectorAll('button')];
  const current = buttons.findIndex((button) => button === document.activeElement);
  buttons.at(current < 0 && step < 0 ? -1 : (current + step) % buttons.length)?.focus();
}

function Item({ item, close }: { item: MenuItem; close: () => void }) {
  const { label, icon: Icon, onSelect, content, danger } = item;
  const row = 'flex h-8 w-full items-center gap-2.5 rounded-lg px-2.5 text-sm';
  const face = (
    <>
      <Icon size={15} className={danger ? undefined : 'text-secondary'} />
      {label}
    </>
  );
  if (!onSelect) {
    return (
      <div role="group" aria-label={label}>
        <div className={row}>{face}</div>
        <div className="px-2.5 pb-2">{content}</div>
      </div>
    );
  }
  return (
    <button
      type="button"
      role="menuitem"
      className={cx(
        row,
        'outline-none hover:bg-hover focus-visible:bg-hover',
        danger && 'text-error',
      )}
      onClick={() => {
        close();
        onSelect();
      }}
    >
      {face}
    </button>
  );
}

interface PopupProps extends Placement {
  anchor: HTMLElement;
  items: MenuEntry[];
  onClose: () => void;
}

function Popup({ anchor, items, onClose, above, align, width }: PopupProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    place(ref.current, anchor.getBoundingClientRect(), { above, align });
    ref.current.focus();
    const popup = ref.current;
    return addLayer(() => popup.getBoundingClientRect());
  }, [anchor, above, align]);

  useEffect(() => {
    const listening = new AbortController();
    const options = { capture: true, signal: listening.signal };
    const isOwn = (target: Node) => ref.current?.contains(target) || anchor.contains(target);
    document.addEventListener(
      'mousedown',
      (event) => isOwn(event.target as Node) || onClose(),
      options,
    );
    document.addEventListener(
      'scroll',
      (event) => (event.target as Node).contains(anchor) && onClose(),
      options,
    );
    window.addEventListener('resize', onClose, options);
    return () => listening.abort();
  }, [anchor, onClose]);

  const close = () => {
    anchor.focus();
    onClose();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key === 'Escape' || event.key === 'Tab') close();
    else if (event.key === 'ArrowDown') moveFocus(event.currentTarget, 1);
    else if (event.key === 'ArrowUp') moveFocus(event.currentTarget, -1);
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  return createPortal(
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      style={{ width }}
      onKeyDown={onKeyDown}
      className="fixed top-0 left-0 z-40 min-w-48 animate-appear rounded-xl border bg-raised p-1 shadow-float outline-none"
    >
      {items.map((item, index) =>
        item === 'divider' ? (
          <hr key={index} className="-mx-1 my-1" />
        ) : (
          item && <Item key={index} item={item} close={close} />
        ),
      )}
    </div>,
    document.body,
  );
}

interface MenuProps extends Placement {
  items: MenuEntry[];
  /** Draws the button that opens the menu, from the props given to it. */
  trigger: (
    props: Pick<ComponentProps<'button'>, 'onClick' | 'aria-haspopup' | 'aria-expanded'>,
  ) => ReactNode;
}

export function Menu({ trigger, ...popup }: MenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const close = useCallback(() => setAnchor(null), []);
  return (
    <>
      {trigger({
        'aria-haspopup': 'menu',
        'aria-expanded': anchor !== null,
        onClick: (event) => setAnchor(anchor ? null : event.currentTarget),
      })}
      {anchor && <Popup anchor={anchor} onClose={close} {...popup} />}
    </>
  );
}

/** A menu behind three dots. */
export function MoreMenu({
  label,
  items,
  className,
}: {
  label: string;
  items: MenuEntry[];
  className?: string;
}) {
  return (
    <Menu
      items={items}
      trigger={(props) => (
        <IconButton icon={Ellipsis} label={label} size="sm" className={className} {...props} />
      )}
    />
  );
}
