import { extension } from '@/lib/paths';

export type ViewerKind =
  'unsupported' | 'pdf' | 'docx' | 'spreadsheet' | 'image' | 'html' | 'markdown' | 'code';

export interface ViewedFile {
  filePath: string;
  mimeType: string;
}

const WORD_TYPE =
  /^application\/(msword|vnd\.openxmlformats-officedocument\.wordprocessingml\.document)$/;

/** The first rule that fits the extension or the MIME type decides. */
const RULES: [ViewerKind, RegExp, RegExp?][] = [
  ['unsupported', /^(pptx?|key|zip|rar|7z|tar|gz|mp[34]|mov|avi|mkv|wav|flac|exe|dmg|pkg|msi)$/],
  ['pdf', /^pdf$/, /^application\/pdf$/],
  ['docx', /^docx?$/, WORD_TYPE],
  ['spreadsheet', /^(xlsx?|csv)$/],
  ['image', /^(png|jpe?g|gif|webp|svg|bmp|ico)$/, /^image\//],
  ['html', /^html?$/, /^text\/html$/],
  ['markdown', /^(md|markdown)$/],
];

const EXTENSIONS_OF_LANGUAGES = {
  typescript: 'ts',
  tsx: 'tsx',
  javascript: 'js',
  jsx: 'jsx',
  python: 'py',
  rust: 'rs',
  go: 'go',
  ruby: 'rb',
  java: 'java',
  c: 'c h',
  cpp: 'cpp cc cxx hpp',
  csharp: 'cs',
  css: 'css',
  scss: 'scss',
  html: 'html htm',
  xml: 'xml',
  json: 'json',
  yaml: 'yaml yml',
  toml: 'toml',
  markdown: 'md markdown',
  bash: 'sh bash zsh',
  sql: 'sql',
  swift: 'swift',
  kotlin: 'kt',
  vue: 'vue',
  svelte: 'svelte',
  dockerfile: 'dockerfile',
  makefile: 'makefile',
};

/** What no rule fits is shown like code: as text, coloured when it has a language. */
export function viewerKind({ filePath, mimeType }: ViewedFile): ViewerKind {
  const ending = extension(filePath);
  return (
    RULES.find(([, names, types]) => names.test(ending) || types?.test(mimeType))?.[0] ?? 'code'
  );
}

export function languageOf(filePath: string): string | undefined {
  return Object.entries(EXTENSIONS_OF_LANGUAGES).find(([, endings]) =>
    endings.split(' ').includes(extension(filePath)),
  )?.[0];
}
