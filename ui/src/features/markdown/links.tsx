import type { ReactNode } from 'react';
import { defaultUrlTransform } from 'react-markdown';
import { openExternal } from '@/platform/desktop';

/** Keeps an address that is relative or has the scheme http(s), irc(s), mailto or xmpp; else empty. */
export function safeUrl(url: string): string {
  return defaultUrlTransform(url);
}

export function openOutside(url: string): void {
  openExternal(url).catch((error: unknown) => console.error('Failed to open link:', error));
}

/** A link that never navigates this window. */
export function ExternalLink({
  href,
  className = 'link',
  children,
}: {
  href?: string;
  className?: string;
  children?: ReactNode;
}) {
  const url = safeUrl(href ?? '');
  return (
    <a
      href={url || undefined}
      title={url || undefined}
      target="_blank"
      rel="noopener noreferrer"
      className={className}
      onClick={(event) => {
        event.preventDefault();
        if (url) openOutside(url);
      }}
    >
      {children}
    </a>
  );
}
