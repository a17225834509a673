import { Check, Copy } from 'lucide-react';
import { Fragment, useCallback } from 'react';
import { useCopy, useLoaded } from '@/components/hooks';

const COPIED_MS = 2000;
const ALIASES = new Map(
  Object.entries({
    js: 'javascript',
    ts: 'typescript',
    py: 'python',
    rs: 'rust',
    sh: 'bash',
    shell: 'bash',
    zsh: 'bash',
    md: 'markdown',
    yml: 'yaml',
  }),
);

/** The code as plain text at once, and in colours for a dark ground when they are ready. */
export function HighlightedCode({ code, language }: { code: string; language?: string }) {
  const lines = useLoaded(
    useCallback(async () => {
      if (!language) return null;
      const name = language.toLowerCase();
      return (await import('./highlighter')).highlight(code, ALIASES.get(name) ?? name);
    }, [code, language]),
  );
  if (lines.status !== 'ready' || !lines.value) return <code>{code}</code>;
  return (
    <code>
      {lines.value.map((tokens, line) => (
        <Fragment key={line}>
          {line > 0 && '\n'}
          {tokens.map(({ offset, color, content }) => (
            <span key={offset} style={{ color }}>
              {content}
            </span>
          ))}
        </Fragment>
      ))}
    </code>
  );
}

export function CodeBlock({
  code,
  language,
  plain,
}: {
  code: string;
  language?: string;
  plain: boolean;
}) {
  const [copied, copy] = useCopy(COPIED_MS);
  return (
    <div className="overflow-hidden rounded-xl bg-[#1b1d21] text-[#e1e4e8] ring-1 ring-white/8 ring-inset">
      <div className="flex items-center justify-between border-b border-white/8 py-1 pr-1.5 pl-3.5 font-sans text-xs text-white/55">
        <span className="truncate">{language ?? 'text'}</span>
        <button
          type="button"
          className="flex h-6 items-center gap-1.5 rounded-md px-2 hover:bg-white/10 hover:text-white"
          onClick={() => copy(code)}
        >
          {copied ? <Check size={13} /> : <Copy size={13} />}
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="overflow-x-auto px-3.5 py-3 text-sm">
        {plain ? <code>{code}</code> : <HighlightedCode code={code} language={language} />}
      </pre>
    </div>
  );
}
