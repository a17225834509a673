import { ChevronLeft, ChevronRight } from 'lucide-react';
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist';
import { useCallback, useEffect, useRef, useState } from 'react';
import { IconButton } from '@/components/Button';
import { type Loaded, useLoaded } from '@/components/hooks';
import { LoadingState } from '@/components/States';
import { type Bytes, Controls, LoadFailure, Readout, Zoom } from './parts';

const MIN_SCALE = 0.5;
const MAX_SCALE = 3;
/** A page may claim any size; a larger one is drawn less sharply. */
const MAX_PIXELS = 16_000_000;

const loadRenderer = () => import('./pdf');
type Renderer = Awaited<ReturnType<typeof loadRenderer>>;

function draw(page: PDFPageProxy, scale: number, canvas: HTMLCanvasElement): RenderTask {
  const { width, height } = page.getViewport({ scale });
  const density = Math.min(devicePixelRatio, Math.sqrt(MAX_PIXELS / (width * height)));
  const viewport = page.getViewport({ scale: scale * density });
  canvas.width = viewport.width;
  canvas.height = viewport.height;
  canvas.style.width = `${width}px`;
  return page.render({ canvasContext: canvas.getContext('2d')!, viewport });
}

function Sheet({ pdf, number, scale }: { pdf: PDFDocumentProxy; number: number; scale: number }) {
  const page = useLoaded(useCallback(() => pdf.getPage(number), [pdf, number]));
  const ready = page.status === 'ready' ? page.value : null;
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failure, setFailure] = useState<Error>();
  useEffect(() => {
    if (!ready || !canvas.current) return;
    const task = draw(ready, scale, canvas.current);
    task.promise.catch((error: Error) => {
      if (error.name !== 'RenderingCancelledException') setFailure(error);
    });
    return () => task.cancel();
  }, [ready, scale]);

  const error = page.status === 'failed' ? page.error : failure;
  if (error) return <LoadFailure noun="PDF" error={error} />;
  return (
    <div className="min-h-0 flex-1 overflow-auto bg-hover/60">
      <div className="mx-auto w-max p-4" hidden={!ready}>
        <canvas
          ref={canvas}
          role="img"
          aria-label={`Page ${number}`}
          className="bg-white shadow-soft"
        />
      </div>
    </div>
  );
}

function Pages({ pdf }: { pdf: PDFDocumentProxy }) {
  const [number, setNumber] = useState(1);
  const [scale, setScale] = useState(1);
  return (
    <>
      <Controls>
        <IconButton
          icon={ChevronLeft}
          label="Previous page"
          size="sm"
          disabled={number === 1}
          onClick={() => setNumber(number - 1)}
        />
        <Readout>{`${number} / ${pdf.numPages}`}</Readout>
        <IconButton
          icon={ChevronRight}
          label="Next page"
          size="sm"
          disabled={number === pdf.numPages}
          onClick={() => setNumber(number + 1)}
        />
        <span className="mx-1 h-4 border-l" />
        <Zoom scale={scale} min={MIN_SCALE} max={MAX_SCALE} onChange={setScale} />
      </Controls>
      <Sheet key={number} pdf={pdf} number={number} scale={scale} />
    </>
  );
}

function OpenedPdf({ renderer, bytes }: { renderer: Renderer; bytes: Bytes }) {
  const [pdf, setPdf] = useState<Loaded<PDFDocumentProxy>>({ status: 'loading' });
  useEffect(() => {
    const opening = renderer.openPdf(bytes);
    opening.promise.then(
      (value) => setPdf({ status: 'ready', value }),
      (error: unknown) => setPdf({ status: 'failed', error }),
    );
    return () => void opening.destroy();
  }, [renderer, bytes]);

  if (pdf.status === 'loading') return <LoadingState>Loading document...</LoadingState>;
  if (pdf.status === 'failed') return <LoadFailure noun="PDF" error={pdf.error} />;
  return <Pages pdf={pdf.value} />;
}

export function PdfView({ bytes }: { bytes: Bytes }) {
  const renderer = useLoaded(loadRenderer);
  if (renderer.status === 'loading') return <LoadingState>Loading PDF renderer...</LoadingState>;
  if (renderer.status === 'failed') return <LoadFailure noun="PDF" error={renderer.error} />;
  return <OpenedPdf renderer={renderer.value} bytes={bytes} />;
}
