import { Download } from 'lucide-react';
import { type ReactNode, useCallback } from 'react';
import { IconButton } from '@/components/Button';
import { useLoaded } from '@/components/hooks';
import { type Attachment, getSignedFileUrl } from '@/data';
import { ExternalLink, openOutside } from '@/features/markdown/links';
import { firstCharacters, formatSize } from '@/lib/format';
import { FileTile } from '../cards/FileTile';

export const IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/svg+xml'];
const MAX_NAME = 32;

function shortName(name: string): string {
  return name.length > MAX_NAME ? `${firstCharacters(name, MAX_NAME - 3)}...` : name;
}

export function FileChip({
  name,
  mimeType,
  size,
  children,
}: {
  name: string;
  mimeType: string;
  size: number;
  children?: ReactNode;
}) {
  return (
    <div
      title={name}
      className="flex h-12 max-w-full items-center gap-2 rounded-xl border bg-raised pr-2.5 pl-1.5"
    >
      <FileTile kind={mimeType} />
      <div className="min-w-0 text-xs">
        <p className="truncate font-medium">{shortName(name)}</p>
        <p className="text-secondary">{formatSize(size)}</p>
      </div>
      {children}
    </div>
  );
}

function Thumbnail({
  attachment: { storagePath, filename, width, height },
}: {
  attachment: Attachment;
}) {
  const url = useLoaded(useCallback(() => getSignedFileUrl(storagePath), [storagePath]));
  const style = {
    aspectRatio: width && height ? width / height : undefined,
    width: width && height ? width : undefined,
  };
  if (url.status === 'failed') return null;
  if (url.status === 'loading')
    return (
      <div
        style={style}
        className="min-h-20 max-w-[min(280px,100%)] min-w-20 animate-pulse rounded-xl bg-primary/8"
      />
    );
  return (
    <ExternalLink href={url.value} className="max-w-[min(280px,100%)] overflow-hidden rounded-xl">
      <img src={url.value} alt={filename} style={style} />
    </ExternalLink>
  );
}

function download({ storagePath }: Attachment): void {
  getSignedFileUrl(storagePath).then(openOutside, (error: unknown) =>
    console.error('Failed to get download URL', error),
  );
}

/** The files that another device stored with a message. */
export function Attachments({
  attachments,
  downloadable,
}: {
  attachments: Attachment[];
  downloadable: boolean;
}) {
  const isImage = ({ mimeType }: Attachment) => IMAGE_TYPES.includes(mimeType);
  return (
    <div className="flex flex-wrap items-start gap-2">
      {attachments.filter(isImage).map((image) => (
        <Thumbnail key={image.id} attachment={image} />
      ))}
      {attachments
        .filter((file) => !isImage(file))
        .map((file) => (
          <FileChip
            key={file.id}
            name={file.filename}
            mimeType={file.mimeType}
            size={file.sizeBytes}
          >
            {downloadable && (
              <IconButton icon={Download} label="Download" onClick={() => download(file)} />
            )}
          </FileChip>
        ))}
    </div>
  );
}
