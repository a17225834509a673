import { ImageOff } from 'lucide-react';
import { useState } from 'react';

/**
 * An address that the engine would fetch from the network, rather than from the page itself: read as
 * the engine reads it, where `https:host` names a host as well.
 */
export function isRemote(src: string): boolean {
  try {
    const url = new URL(src, document.baseURI);
    return /^https?:$/.test(url.protocol) && url.origin !== window.location.origin;
  } catch {
    return false;
  }
}

/**
 * A picture from the network that is fetched only when the user asks for it, since fetching it
 * tells its sender that the text was opened. Until then it shows its text and its address.
 */
export function HeldImage({ src, alt, title }: { src: string; alt?: string; title?: string }) {
  const [shown, setShown] = useState(false);
  if (shown) return <img src={src} alt={alt} title={title} />;
  return (
    <button
      type="button"
      title="Load this image from the network"
      onClick={() => setShown(true)}
      className="inline-flex max-w-full items-center gap-1.5 rounded-md border px-2 py-1 text-left align-middle text-sm hover:bg-hover"
    >
      <ImageOff size={14} className="shrink-0 text-secondary" />
      {alt && <span>{alt}</span>}
      <span className="min-w-0 truncate text-xs text-secondary">{src}</span>
    </button>
  );
}
