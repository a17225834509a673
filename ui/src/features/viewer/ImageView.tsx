import { MoveHorizontal } from 'lucide-react';
import { useEffect, useState } from 'react';
import { IconButton } from '@/components/Button';
import { extension, fileName } from '@/lib/paths';
import type { ViewedFile } from './kinds';
import { type Bytes, Controls, LoadFailure, Zoom } from './parts';

const MIN_SCALE = 0.1;
const MAX_SCALE = 5;
const SVG = 'image/svg+xml';

function useImageUrl(bytes: Bytes, type: string): string | undefined {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    const created = URL.createObjectURL(new Blob([bytes], { type }));
    setUrl(created);
    return () => URL.revokeObjectURL(created);
  }, [bytes, type]);
  return url;
}

export function ImageView({ file, bytes }: { file: ViewedFile; bytes: Bytes }) {
  // The other formats are recognised by their content, whatever the type says.
  const url = useImageUrl(bytes, extension(file.filePath) === 'svg' ? SVG : file.mimeType);
  const [scale, setScale] = useState<number | 'fit'>('fit');
  const [width, setWidth] = useState(0);
  const [isBroken, setBroken] = useState(false);
  if (isBroken) return <LoadFailure noun="image" error="The file is damaged or is not an image." />;

  const isFitted = scale === 'fit';
  return (
    <div className="min-h-0 flex-1 overflow-auto bg-hover/60">
      <Controls>
        <Zoom
          scale={isFitted ? 1 : scale}
          min={MIN_SCALE}
          max={MAX_SCALE}
          label={isFitted ? 'Fit' : undefined}
          onChange={setScale}
        />
        <IconButton
          icon={MoveHorizontal}
          label="Fit to width"
          size="sm"
          onClick={() => setScale('fit')}
        />
      </Controls>
      <img
        src={url}
        alt={fileName(file.filePath)}
        draggable={false}
        className="mx-auto my-4"
        style={
          isFitted ? { maxWidth: 'calc(100% - 32px)' } : { maxWidth: 'none', width: width * scale }
        }
        onLoad={(event) => setWidth(event.currentTarget.naturalWidth)}
        onError={() => setBroken(true)}
      />
    </div>
  );
}
