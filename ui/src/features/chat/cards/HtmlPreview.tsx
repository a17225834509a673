import { ChevronRight } from 'lucide-react';
import { useEffect, useEffectEvent, useId, useRef, useState } from 'react';
import { Button } from '@/components/Button';
import { cx } from '@/components/cx';
import { firstCharacters } from '@/lib/format';
import { asFields, asNumber, asText } from '@/lib/values';
import { openPreview } from '@/platform/desktop';
import type { Preview } from './cards';
import baseStyle from './previewBase.css?raw';
import script from './previewScript.js?raw';

const MAX_HEIGHT = 600;
const DEFAULT_HEIGHT = 200;
/** Of a message that the preview asks to send, as the question shows it. */
const MAX_ASKED = 200;
const POLICY =
  "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:;";

function documentOf(html: string): string {
  const head = `<meta http-equiv="Content-Security-Policy" content="${POLICY}"><style>${baseStyle}</style>`;
  return `<!DOCTYPE html><html><head>${head}</head><body>${html}<script>${script}</script></body></html>`;
}

/**
 * Whether the person is using the frame right now: the window's user activation is fresh and the
 * frame holds the focus, as after a click or a key in it. The frame's own word for it would be the
 * model's word, since the model's script runs in there too.
 */
export function isUsingFrame(frame: HTMLIFrameElement | null): boolean {
  const activation = (navigator as { userActivation?: { isActive: boolean } }).userActivation;
  return !!frame && !!activation?.isActive && document.activeElement === frame;
}

/** A frame made with `srcdoc` would inherit the window's policy, under which no inline script runs. */
function usePreviewUrl(html: string): string | undefined {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    const opened = openPreview(documentOf(html)).catch((error: unknown) =>
      console.error('[HtmlPreview]', error),
    );
    void opened.then((preview) => setUrl(preview?.url));
    return () => void opened.then((preview) => preview?.close());
  }, [html]);
  return url;
}

export function HtmlPreview({
  preview,
  onSubmit,
}: {
  preview: Preview;
  onSubmit: (text: string) => void;
}) {
  const title = preview.title || 'HTML Preview';
  const url = usePreviewUrl(preview.html);
  const frame = useRef<HTMLIFrameElement>(null);
  const [isOpen, setOpen] = useState(true);
  const [asked, setAsked] = useState<string>();
  const question = useId();
  const [height, setHeight] = useState(
    preview.height && preview.height > 0 ? preview.height : DEFAULT_HEIGHT,
  );

  const onMessage = useEffectEvent((event: MessageEvent) => {
    if (!event.source || event.source !== frame.current?.contentWindow) return;
    const message = asFields(event.data);
    const reported = asNumber(message.height) ?? 0;
    if (message.type === 'velmar-iframe-height' && reported > 0) setHeight(reported);
    // A preview is drawn again whenever its chat is, and its script may send by itself.
    const text = message.type === 'velmar-iframe-submit' ? asText(message.data) : '';
    if (text && isUsingFrame(frame.current)) onSubmit(text);
    // The question stays as it was put until it is answered, so that the text cannot change under
    // the person's pointer.
    else if (text) setAsked((current) => current ?? text);
  });
  useEffect(() => {
    const listener = (event: MessageEvent) => onMessage(event);
    window.addEventListener('message', listener);
    return () => window.removeEventListener('message', listener);
  }, []);

  return (
    <div className="overflow-hidden rounded-xl border">
      <button
        type="button"
        aria-expanded={isOpen}
        className="flex h-9 w-full items-center gap-2 rounded-xl px-3 text-sm font-medium -outline-offset-2"
        onClick={() => setOpen(!isOpen)}
      >
        <ChevronRight
          size={14}
          className={cx('shrink-0 text-secondary transition-transform', isOpen && 'rotate-90')}
        />
        <span className="truncate">{title}</span>
      </button>
      <div
        hidden={!isOpen}
        className="box-content border-t bg-[#faf9f7]"
        style={{ height: Math.min(height, MAX_HEIGHT) }}
      >
        {url && (
          <iframe
            ref={frame}
            title={title}
            src={url}
            sandbox="allow-scripts"
            className="size-full"
          />
        )}
      </div>
      {asked !== undefined && (
        <div
          role="alertdialog"
          aria-labelledby={question}
          className="flex items-center gap-2 border-t px-3 py-2 text-sm"
        >
          <p id={question} className="min-w-0 flex-1 break-words">
            This preview wants to send "
            {asked.length > MAX_ASKED ? `${firstCharacters(asked, MAX_ASKED)}…` : asked}" as your
            message.
          </p>
          <Button size="sm" variant="ghost" onClick={() => setAsked(undefined)}>
            Don't send
          </Button>
          <Button
            size="sm"
            variant="primary"
            onClick={() => {
              setAsked(undefined);
              onSubmit(asked);
            }}
          >
            Send
          </Button>
        </div>
      )}
    </div>
  );
}
