import { useState } from 'react';
import { Segmented } from '@/components/Segmented';
import { HighlightedCode } from '@/features/markdown/Code';
import { Markdown } from '@/features/markdown/Markdown';
import { cx } from '@/components/cx';
import { Controls } from './parts';

const HTML_MODES = [
  { value: 'preview', label: 'Preview' },
  { value: 'source', label: 'Source' },
] as const;

export function CodeView({ text, language }: { text: string; language?: string }) {
  return (
    <pre
      className={cx(
        'min-h-0 flex-1 overflow-auto px-4 pt-3 pb-20 font-mono text-sm leading-[1.7]',
        language && 'bg-[#1b1d21] text-[#e1e4e8]',
      )}
    >
      <HighlightedCode code={text} language={language} />
    </pre>
  );
}

export function MarkdownView({ text }: { text: string }) {
  return (
    <div className="min-h-0 flex-1 overflow-auto">
      <div className="mx-auto max-w-[720px] px-4 pt-6 pb-20 text-base leading-[1.6] wrap-break-word @md:px-8">
        <Markdown text={text} />
      </div>
    </div>
  );
}

/**
 * Nothing of a file's page comes from the network, or an image there would tell its sender when
 * the file was opened. The frame's policy can only narrow the window's, which lets images in.
 */
const OFFLINE_POLICY =
  "default-src 'none'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:";

/** The policy comes first, so that it holds for all of the page; a doctype stays in front of it. */
export function offlinePage(html: string): string {
  const policy = `<meta http-equiv="Content-Security-Policy" content="${OFFLINE_POLICY}">`;
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html)?.[0] ?? '';
  return doctype + policy + html.slice(doctype.length);
}

export function HtmlView({ text }: { text: string }) {
  const [mode, setMode] = useState<'preview' | 'source'>('preview');
  return (
    <>
      <Controls>
        <Segmented label="View" value={mode} options={HTML_MODES} onChange={setMode} />
      </Controls>
      {mode === 'source' ? (
        <CodeView text={text} language="html" />
      ) : (
        <iframe
          title="HTML Preview"
          sandbox="allow-same-origin"
          srcDoc={offlinePage(text)}
          className="min-h-0 flex-1 bg-white scheme-light"
        />
      )}
    </>
  );
}
