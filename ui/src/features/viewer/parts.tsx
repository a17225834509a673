/** What the views of all kinds of file share. */

import { ZoomIn, ZoomOut } from 'lucide-react';
import { createContext, type ReactNode, useCallback, useContext } from 'react';
import { createPortal } from 'react-dom';
import { IconButton } from '@/components/Button';
import { useLoaded } from '@/components/hooks';
import { ErrorState, LoadingState } from '@/components/States';
import { errorMessage } from '@/lib/values';
import { readFileBytes } from '@/platform/commands';
import type { ViewedFile } from './kinds';

const ZOOM_STEP = 0.25;

export type Bytes = Uint8Array<ArrayBuffer>;

export function decodeText(bytes: Bytes): string {
  return new TextDecoder().decode(bytes);
}

/** The place in the pane's header that the view's controls go to. */
export const ControlSlot = createContext<HTMLElement | null>(null);

export function Controls({ children }: { children: ReactNode }) {
  const slot = useContext(ControlSlot);
  return slot && createPortal(children, slot);
}

export function Readout({ children }: { children: ReactNode }) {
  return (
    <span className="min-w-10 text-center text-xs whitespace-nowrap text-secondary tabular-nums">
      {children}
    </span>
  );
}

interface ZoomProps {
  scale: number;
  min: number;
  max: number;
  /** Shown in place of the percentage. */
  label?: string;
  onChange: (scale: number) => void;
}

export function Zoom({ scale, min, max, label, onChange }: ZoomProps) {
  return (
    <>
      <IconButton
        icon={ZoomOut}
        label="Zoom out"
        size="sm"
        onClick={() => onChange(Math.max(min, scale - ZOOM_STEP))}
      />
      <Readout>{label ?? `${Math.round(scale * 100)}%`}</Readout>
      <IconButton
        icon={ZoomIn}
        label="Zoom in"
        size="sm"
        onClick={() => onChange(Math.min(max, scale + ZOOM_STEP))}
      />
    </>
  );
}

export function LoadFailure({ noun, error }: { noun: string; error: unknown }) {
  return <ErrorState title={`Failed to load ${noun}: ${errorMessage(error) || String(error)}`} />;
}

interface FileContentProps<T> {
  file: ViewedFile;
  /** What the failure line calls the file. */
  noun: string;
  /** The file is read again when this is another function. */
  convert: (bytes: Bytes, file: ViewedFile) => T | Promise<T>;
  children: (content: T) => ReactNode;
}

/** Reads and converts the file, and draws the wait and the failure. */
export function FileContent<T>({ file, noun, convert, children }: FileContentProps<T>) {
  const content = useLoaded<T>(
    useCallback(async () => convert(await readFileBytes(file.filePath), file), [file, convert]),
  );
  if (content.status === 'loading') return <LoadingState>Loading...</LoadingState>;
  if (content.status === 'failed') return <LoadFailure noun={noun} error={content.error} />;
  return children(content.value);
}
