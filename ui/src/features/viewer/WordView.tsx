import { type MouseEvent, useCallback } from 'react';
import { openOutside } from '@/features/markdown/links';
import './word.css';

/** A link leads to a place in the document, or outside the window. */
function followLink(event: MouseEvent<HTMLElement>): void {
  const address = (event.target as Element).closest('a')?.getAttribute('href');
  if (typeof address !== 'string') return;
  event.preventDefault();
  if (!address.startsWith('#')) return openOutside(address);
  event.currentTarget
    .querySelector(`[id="${CSS.escape(address.slice(1))}"]`)
    ?.scrollIntoView({ block: 'nearest' });
}

export function WordView({ content }: { content: DocumentFragment }) {
  const fill = useCallback(
    (page: HTMLElement | null) => page?.replaceChildren(content.cloneNode(true)),
    [content],
  );
  return (
    <div className="min-h-0 flex-1 overflow-auto">
      <article
        ref={fill}
        className="word mx-auto max-w-[700px] px-4 pt-6 pb-20 @md:px-8"
        onClick={followLink}
        onAuxClick={(event) => event.preventDefault()}
      />
    </div>
  );
}
