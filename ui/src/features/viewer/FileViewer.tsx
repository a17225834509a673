import { FolderOpen, SquareArrowOutUpRight, X } from 'lucide-react';
import { useState } from 'react';
import { IconButton } from '@/components/Button';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { useEscape } from '@/components/hooks';
import { logAs } from '@/lib/async';
import { fileName } from '@/lib/paths';
import { openFile, showInFinder } from '@/platform/commands';
import { closeFileViewer, setViewerQuote, useChatStore } from '@/stores/chat';
import { FileView } from './FileView';
import type { ViewedFile } from './kinds';
import { ControlSlot, LoadFailure } from './parts';
import { Quotable } from './Quotable';

function Pane({ file }: { file: ViewedFile }) {
  const { filePath } = file;
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEscape(closeFileViewer);
  return (
    <>
      <header className="flex min-h-12 shrink-0 flex-wrap items-center gap-x-2 border-b border-line-subtle pr-2 pl-4">
        <h2 title={filePath} className="min-w-0 flex-1 truncate py-2.5 text-sm font-medium">
          {fileName(filePath)}
        </h2>
        <div
          ref={setSlot}
          className="flex items-center justify-center empty:hidden @max-md:order-last @max-md:w-full @max-md:pb-1.5"
        />
        <div className="flex">
          <IconButton
            icon={FolderOpen}
            label="Show in Finder"
            onClick={() =>
              showInFinder(filePath).catch(logAs('[FileViewerHeader] show_in_finder failed:'))
            }
          />
          <IconButton
            icon={SquareArrowOutUpRight}
            label="Open in System App"
            onClick={() => openFile(filePath).catch(logAs('[FileViewerHeader] open_file failed:'))}
          />
          <IconButton icon={X} label="Close viewer (Esc)" onClick={closeFileViewer} />
        </div>
      </header>
      <Quotable onQuote={(text) => setViewerQuote(text, filePath)}>
        <ControlSlot value={slot}>
          <ErrorBoundary fallback={<LoadFailure noun="file" error="It cannot be shown." />}>
            <FileView file={file} />
          </ErrorBoundary>
        </ControlSlot>
      </Quotable>
    </>
  );
}

/** The column that shows the chat store's open file, if there is one. */
export function FileViewer() {
  const file = useChatStore((state) => state.fileViewerPane);
  const version = useChatStore((state) => state.fileViewerVersion);
  if (!file) return null;
  return (
    <aside aria-label="File viewer" className="side-column">
      <Pane key={`${version} ${file.filePath}`} file={file} />
    </aside>
  );
}
