import { Download, X } from 'lucide-react';
import { useState } from 'react';
import { Button, IconButton } from '@/components/Button';
import { Modal } from '@/components/Dialog';
import { asText, type Fields } from '@/lib/values';
import { saveFileDialog, writeFileBytes } from '@/platform/commands';
import { showToast } from '@/stores/toasts';

async function saveImage(block: Fields): Promise<void> {
  const subtype = asText(block.mimeType).split('/')[1] || 'png';
  try {
    const path = await saveFileDialog(`image-${asText(block.id)}.${subtype}`);
    if (path)
      await writeFileBytes(
        path,
        Uint8Array.from(atob(asText(block.data)), (byte) => byte.charCodeAt(0)),
      );
  } catch (error) {
    console.error('[GeneratedImage]', error);
    showToast('error', 'The image could not be saved.');
  }
}

export function GeneratedImage({ block }: { block: Fields }) {
  const [isEnlarged, setEnlarged] = useState(false);
  const src = `data:${asText(block.mimeType)};base64,${asText(block.data)}`;
  const alt = asText(block.alt) || 'Generated image';
  const close = () => setEnlarged(false);
  return (
    <div className="relative w-fit max-w-[min(400px,100%)]">
      <button
        type="button"
        className="block cursor-zoom-in! overflow-hidden rounded-xl border"
        onClick={() => setEnlarged(true)}
      >
        <img src={src} alt={alt} />
      </button>
      <IconButton
        icon={Download}
        label="Download image"
        variant="secondary"
        className="absolute top-2 right-2 reveal"
        onClick={() => saveImage(block)}
      />
      {isEnlarged && (
        <Modal
          label={alt}
          onClose={close}
          className="my-auto max-h-none max-w-none bg-transparent backdrop:bg-black/85!"
        >
          <img src={src} alt={alt} className="max-h-[90vh] max-w-[90vw] rounded-lg" />
          <div className="fixed top-3 right-3 flex gap-2">
            <Button icon={Download} onClick={() => saveImage(block)}>
              Download
            </Button>
            <IconButton
              autoFocus
              icon={X}
              label="Close"
              variant="secondary"
              size="lg"
              onClick={close}
            />
          </div>
        </Modal>
      )}
    </div>
  );
}
