import { type ComponentProps, memo } from 'react';
import ReactMarkdown, { type Components, type ExtraProps } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { asList, asText } from '@/lib/values';
import { splitBlocks } from './blocks';
import { CodeBlock } from './Code';
import { HeldImage, isRemote } from './images';
import { ExternalLink } from './links';
import './markdown.css';

const PLUGINS = [remarkGfm];

function codeOf(pre: ExtraProps['node']): { code: string; language?: string } {
  const element = pre?.children[0];
  if (element?.type !== 'element') return { code: '' };
  const text = element.children[0];
  return {
    code: text?.type === 'text' ? text.value.replace(/\n$/, '') : '',
    language: /^language-(.+)/.exec(asText(asList(element.properties.className)[0]))?.[1],
  };
}

/** A footnote's mark leads within the text; every other link leads outside. */
function Link({ href, id, children }: ComponentProps<'a'>) {
  if (!href?.startsWith('#')) return <ExternalLink href={href}>{children}</ExternalLink>;
  return (
    <a
      id={id}
      href={href}
      className="link"
      onClick={(event) => {
        event.preventDefault();
        const target = event.currentTarget
          .closest('.markdown')
          ?.querySelector(`#${CSS.escape(href.slice(1)) || '_'}`);
        target?.scrollIntoView({ block: 'nearest' });
      }}
    >
      {children}
    </a>
  );
}

/**
 * A picture from the network waits for the user's click: the text may come from the model or from a
 * file, and an address written into it can carry what the user has to whoever sent it.
 */
function componentsFor(plainCode: boolean): Components {
  return {
    a: Link,
    img: ({ src, alt, title }) => {
      if (!src) return alt;
      if (isRemote(src)) return <HeldImage src={src} alt={alt} title={title} />;
      return <img src={src} alt={alt} title={title} />;
    },
    pre: ({ node }) => <CodeBlock {...codeOf(node)} plain={plainCode} />,
    table: ({ children }) => (
      <div className="overflow-x-auto rounded-xl border">
        <table>{children}</table>
      </div>
    ),
  };
}

const FINISHED = componentsFor(false);
const STREAMING = componentsFor(true);

/** Raw HTML comes out as text. Markdown that the parser cannot take is shown as it was written. */
const Rendered = memo(function Rendered({
  text,
  components,
}: {
  text: string;
  components: Components;
}) {
  return (
    <ErrorBoundary resetKey={text} fallback={<p className="whitespace-pre-wrap">{text}</p>}>
      <ReactMarkdown remarkPlugins={PLUGINS} components={components}>
        {text}
      </ReactMarkdown>
    </ErrorBoundary>
  );
});

interface MarkdownProps {
  text: string;
  /** Code is not coloured. */
  streaming?: boolean;
}

/** Takes its font from the element around it. Pictures from the network load only when clicked. */
export function Markdown({ text, streaming = false }: MarkdownProps) {
  const components = streaming ? STREAMING : FINISHED;
  return (
    <div className="markdown">
      {(streaming ? splitBlocks(text) : [text]).map((block, index) => (
        <Rendered key={index} text={block} components={components} />
      ))}
    </div>
  );
}
