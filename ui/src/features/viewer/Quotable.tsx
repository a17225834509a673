import { MessageSquareQuote, TextSelect, X } from 'lucide-react';
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { Button, IconButton } from '@/components/Button';
import { isShortcut } from '@/lib/keys';
import { readStoredFlag, writeStored } from '@/lib/storage';

const HINT_KEY = 'velmar:viewer_edit_hint_dismissed';
const GAP = 8;
const SIDE_MARGIN = 60;
const BUTTON_HEIGHT = 28;

interface Offer {
  text: string;
  left: number;
  top: number;
}

function offerIn(body: HTMLElement | null): Offer | null {
  const selection = getSelection();
  const text = selection?.toString().trim();
  if (!body || !selection || !text) return null;
  const range = selection.getRangeAt(0);
  if (!body.contains(range.startContainer)) return null;
  const area = body.getBoundingClientRect();
  const { left, width, top } = range.getBoundingClientRect();
  const centre = left + width / 2 - area.left;
  return {
    text,
    left: Math.max(SIDE_MARGIN, Math.min(centre, area.width - SIDE_MARGIN)),
    top: Math.max(0, top - area.top - GAP - BUTTON_HEIGHT),
  };
}

/** Left to itself, the shortcut would select the whole window. */
function selectAllInside(event: KeyboardEvent<HTMLElement>): void {
  if (!isShortcut(event, 'a')) return;
  event.preventDefault();
  getSelection()?.selectAllChildren(event.currentTarget);
}

function EditHint() {
  const [isDismissed, setDismissed] = useState(() => readStoredFlag(HINT_KEY));
  if (isDismissed) return null;
  return (
    <p className="absolute inset-x-3 bottom-4 z-10 mx-auto hidden w-fit items-center gap-2 rounded-xl border bg-raised py-1 pr-1 pl-3 text-xs text-secondary shadow-soft select-none tall:flex">
      <TextSelect size={14} className="shrink-0" />
      Select text, then quote it in the chat to request edits
      <IconButton
        icon={X}
        label="Dismiss hint"
        size="sm"
        onClick={() => {
          writeStored(HINT_KEY, true);
          setDismissed(true);
        }}
      />
    </p>
  );
}

/** Offers to quote the text that the user selects in its children. */
export function Quotable({
  onQuote,
  children,
}: {
  onQuote: (text: string) => void;
  children: ReactNode;
}) {
  const body = useRef<HTMLDivElement>(null);
  const [offer, setOffer] = useState<Offer | null>(null);
  const look = () => setOffer(offerIn(body.current));
  useEffect(() => {
    // A click on selected text drops the selection only after the button was released.
    const withdraw = () => getSelection()?.isCollapsed && setOffer(null);
    document.addEventListener('selectionchange', withdraw);
    return () => document.removeEventListener('selectionchange', withdraw);
  }, []);

  return (
    <div className="relative flex min-h-0 flex-1 flex-col overflow-hidden">
      <div
        ref={body}
        tabIndex={-1}
        className="flex min-h-0 flex-1 flex-col outline-none"
        onMouseUp={look}
        onKeyDown={selectAllInside}
        onKeyUp={(event) => (event.shiftKey || isShortcut(event, 'a')) && look()}
        onScrollCapture={() => offer && look()}
      >
        {children}
      </div>
      {offer && (
        <Button
          size="sm"
          icon={MessageSquareQuote}
          className="absolute z-10 -translate-x-1/2 animate-appear shadow-float"
          style={{ left: offer.left, top: offer.top }}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            onQuote(offer.text);
            setOffer(null);
          }}
        >
          Quote in chat
        </Button>
      )}
      <EditHint />
    </div>
  );
}
