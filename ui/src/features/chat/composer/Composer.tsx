import { ArrowUp, CornerDownRight, ListPlus, Paperclip, Square, X } from 'lucide-react';
import {
  type ClipboardEvent,
  type DragEvent,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { Button, IconButton } from '@/components/Button';
import { cx } from '@/components/cx';
import { isShortcut, SHORTCUT_KEY } from '@/lib/keys';
import {
  clearViewerQuote,
  interjectMessage,
  isLive,
  sendMessage,
  stopAgent,
  useChatStore,
} from '@/stores/chat';
import { IMAGE_TYPES } from '../message/Attachments';
import {
  addFiles,
  clearDraft,
  composeMessage,
  removeAttachment,
  setDraftText,
  useDraft,
} from './draft';
import { AttachmentChip, QuoteBox } from './DraftExtras';

const OFFERED_TYPES = [
  ...IMAGE_TYPES,
  'application/pdf',
  'text/plain',
  'text/csv',
  'text/markdown',
  'application/json',
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/zip',
  'application/gzip',
];

function AttachButton({ onPick }: { onPick: (files: File[]) => void }) {
  const picker = useRef<HTMLInputElement>(null);
  return (
    <>
      <Button
        variant="ghost"
        size="sm"
        icon={Paperclip}
        title="Attach file"
        onClick={() => picker.current?.click()}
      >
        Attach
      </Button>
      <input
        ref={picker}
        type="file"
        hidden
        multiple
        accept={OFFERED_TYPES.join(',')}
        onChange={({ target }) => {
          onPick([...(target.files ?? [])]);
          target.value = '';
        }}
      />
    </>
  );
}

/** The handlers that make an element take pasted and dropped files. */
function useFileTarget(onFiles: (files: File[]) => void) {
  const [isDragOver, setDragOver] = useState(false);
  function take(event: ClipboardEvent | DragEvent, { files }: DataTransfer): void {
    setDragOver(false);
    if (files.length === 0) return;
    event.preventDefault();
    onFiles([...files]);
  }
  const handlers = {
    onPaste: (event: ClipboardEvent) => take(event, event.clipboardData),
    onDrop: (event: DragEvent) => take(event, event.dataTransfer),
    onDragLeave: () => setDragOver(false),
    onDragOver(event: DragEvent) {
      if (!event.dataTransfer.types.includes('Files')) return;
      event.preventDefault();
      setDragOver(true);
    },
  };
  return { isDragOver, handlers };
}

interface ComposerProps {
  paneKey: string;
  sessionId: string;
}

export function Composer({ paneKey, sessionId }: ComposerProps) {
  const { text, attachments, error } = useDraft(paneKey);
  const live = useChatStore((state) => isLive(sessionId, state));
  const quote = useChatStore((state) => state.viewerQuote);
  const field = useRef<HTMLTextAreaElement>(null);
  const { isDragOver, handlers } = useFileTarget((files) => addFiles(paneKey, files));
  const isEmpty = !text.trim() && attachments.length === 0 && !quote;

  useEffect(() => {
    const { paneKeys, focusedPaneIndex } = useChatStore.getState();
    if (paneKeys[focusedPaneIndex] === paneKey) field.current?.focus();
  }, [paneKey, sessionId]);

  useLayoutEffect(() => {
    if (!field.current) return;
    field.current.style.height = '';
    if (text) field.current.style.height = `${field.current.scrollHeight}px`;
  }, [text]);

  function submit(how: 'send' | 'steer'): void {
    if (isEmpty) return;
    const message = composeMessage(text, quote);
    void (how === 'steer'
      ? interjectMessage(sessionId, message)
      : sendMessage(sessionId, message, attachments));
    clearViewerQuote();
    clearDraft(paneKey);
    field.current?.focus();
  }

  const mainAction = live ? 'steer' : 'send';
  return (
    <div className="mx-auto w-full max-w-[768px] shrink-0 px-3 @lg:px-5">
      <div
        className={cx(
          'rounded-2xl border bg-raised shadow-soft transition-colors',
          isDragOver ? 'border-dashed border-accent' : 'focus-within:border-line-strong',
        )}
        {...handlers}
      >
        {quote && <QuoteBox quote={quote} />}
        {attachments.length > 0 && (
          <ul aria-label="Attachments" className="flex flex-wrap gap-2.5 px-3 pt-3">
            {attachments.map((attachment) => (
              <AttachmentChip
                key={attachment.id}
                attachment={attachment}
                onRemove={() => removeAttachment(paneKey, attachment)}
              />
            ))}
          </ul>
        )}
        <textarea
          ref={field}
          rows={1}
          aria-label="Message"
          placeholder={live ? 'Steer the agent...' : 'Message velmar...'}
          className="mt-3 block max-h-[min(120px,22vh)] w-full resize-none px-4 outline-none"
          value={text}
          onChange={(event) => setDraftText(paneKey, event.target.value)}
          onKeyDown={(event) => {
            if (!isShortcut(event, 'Enter')) return;
            event.preventDefault();
            submit(mainAction);
          }}
        />
        <div className="flex items-center gap-1.5 p-2">
          <AttachButton onPick={(files) => addFiles(paneKey, files)} />
          {quote && (
            <Button
              variant="ghost"
              size="sm"
              title="Clear quoted context"
              className="bg-accent/10"
              onClick={clearViewerQuote}
            >
              Quoted <X size={12} />
            </Button>
          )}
          <span className="mr-1 flex-1 truncate text-right text-xs text-tertiary @max-sm:invisible">
            {SHORTCUT_KEY.sign}+Enter to {mainAction}
          </span>
          {live && (
            <IconButton
              icon={ListPlus}
              label="Add to queue"
              disabled={isEmpty}
              onClick={() => submit('send')}
            />
          )}
          {live && (
            <IconButton
              icon={Square}
              label="Stop agent"
              variant="secondary"
              size="lg"
              className="*:size-3 *:fill-current"
              onClick={() => stopAgent(sessionId)}
            />
          )}
          <IconButton
            icon={live ? CornerDownRight : ArrowUp}
            label={live ? `Steer agent (${SHORTCUT_KEY.name}+Enter)` : 'Send message'}
            variant="accent"
            size="lg"
            disabled={isEmpty}
            onClick={() => submit(mainAction)}
          />
        </div>
      </div>
      {error && (
        <p role="alert" className="px-3 pt-1.5 text-xs wrap-anywhere text-error">
          {error}
        </p>
      )}
    </div>
  );
}
