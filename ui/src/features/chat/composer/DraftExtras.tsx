import { X } from 'lucide-react';
import { IconButton } from '@/components/Button';
import { fileName } from '@/lib/paths';
import { clearViewerQuote } from '@/stores/chat';
import { FileChip } from '../message/Attachments';
import type { DraftAttachment } from './draft';

export function QuoteBox({ quote }: { quote: { text: string; filePath: string } }) {
  return (
    <figure className="mx-3 mt-3 flex gap-2 rounded-r-lg border-l-2 border-accent bg-accent/6 py-1.5 pr-1 pl-2.5 text-xs">
      <div className="min-w-0 flex-1">
        <figcaption className="truncate font-medium">{fileName(quote.filePath)}</figcaption>
        <blockquote className="line-clamp-3 wrap-anywhere whitespace-pre-wrap text-secondary">
          {quote.text}
        </blockquote>
      </div>
      <IconButton icon={X} label="Remove quote" size="sm" onClick={clearViewerQuote} />
    </figure>
  );
}

export function AttachmentChip({
  attachment: { file, preview },
  onRemove,
}: {
  attachment: DraftAttachment;
  onRemove: () => void;
}) {
  return (
    <li className="relative max-w-52">
      {preview ? (
        <img src={preview} alt={file.name} className="size-12 rounded-xl border object-cover" />
      ) : (
        <FileChip name={file.name} mimeType={file.type} size={file.size} />
      )}
      <button
        type="button"
        aria-label={`Remove ${file.name}`}
        className="absolute -top-1.5 -right-1.5 grid size-[18px] place-items-center rounded-full bg-primary text-surface"
        onClick={onRemove}
      >
        <X size={11} strokeWidth={3} />
      </button>
    </li>
  );
}
