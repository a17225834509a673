import { useMemo, useState } from 'react';
import { Segmented } from '@/components/Segmented';
import { HighlightedCode } from '@/features/markdown/Code';
import { Markdown } from '@/features/markdown/Markdown';
import { cx } from '@/components/cx';
import { offlinePage } from './offline';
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

export function HtmlView({ text }: { text: string }) {
  const [mode, setMode] = useState<'preview' | 'source'>('preview');
  const page = useMemo(() => offlinePage(text), [text]);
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
          srcDoc={page}
          className="min-h-0 flex-1 bg-white scheme-light"
        />
      )}
    </>
  );
}
