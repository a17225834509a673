import { X } from 'lucide-react';
import { type ReactNode, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { IconButton } from './Button';
import { cx } from './cx';
import { addLayer } from './layers';

interface ModalProps {
  label: string;
  /** Called for Escape and for a press on the backdrop. */
  onClose: () => void;
  className?: string;
  children: ReactNode;
}

/** A bare layer above the window that keeps the keyboard inside it. It is open while it is drawn. */
export function Modal({ label, onClose, className, children }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  // The content waits for the dialog to open; until then `autoFocus` would find it hidden.
  const [isOpen, setOpen] = useState(false);
  useLayoutEffect(() => {
    const dialog = ref.current;
    dialog?.showModal();
    setOpen(true);
    const removeLayer = addLayer(() => null);
    return () => {
      removeLayer();
      dialog?.close();
    };
  }, []);

  return createPortal(
    <dialog
      ref={ref}
      aria-label={label}
      className={cx(
        'mx-auto animate-rise text-primary outline-none backdrop:bg-black/40',
        className,
      )}
      onCancel={(event) => event.preventDefault()}
      onMouseDown={(event) => event.target === event.currentTarget && onClose()}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        event.stopPropagation();
        onClose();
      }}
    >
      {isOpen && children}
    </dialog>,
    document.body,
  );
}

interface DialogProps {
  title: string;
  onClose: () => void;
  /** The buttons at the foot, the main one last. */
  actions?: ReactNode;
  children: ReactNode;
}

export function Dialog({ title, onClose, actions, children }: DialogProps) {
  return (
    <Modal
      label={title}
      onClose={onClose}
      className="my-auto w-[440px] rounded-2xl border bg-raised shadow-float"
    >
      <div className="flex flex-col gap-4 p-5">
        <header className="flex items-center justify-between gap-3">
          <h2 className="truncate text-lg font-semibold">{title}</h2>
          <IconButton icon={X} label="Close" className="-mr-1.5" onClick={onClose} />
        </header>
        {children}
        {actions && (
          <footer className="sticky bottom-0 -mx-5 -mt-2 -mb-3 flex justify-end gap-2 bg-raised px-5 py-3">
            {actions}
          </footer>
        )}
      </div>
    </Modal>
  );
}
