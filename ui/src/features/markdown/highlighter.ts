/** Syntax colouring. This module and each grammar load when they are first needed. */

import { createHighlighterCore, type LanguageInput, type ThemedToken } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';

const THEME = 'github-dark';
/** Colouring more than this would stall the window. */
const MAX_CHARACTERS = 200_000;
const MAX_LINE_LENGTH = 2000;

const GRAMMARS = new Map<string, LanguageInput>(
  Object.entries({
    bash: () => import('shiki/langs/bash.mjs'),
    c: () => import('shiki/langs/c.mjs'),
    cpp: () => import('shiki/langs/cpp.mjs'),
    csharp: () => import('shiki/langs/csharp.mjs'),
    css: () => import('shiki/langs/css.mjs'),
    csv: () => import('shiki/langs/csv.mjs'),
    diff: () => import('shiki/langs/diff.mjs'),
    dockerfile: () => import('shiki/langs/dockerfile.mjs'),
    go: () => import('shiki/langs/go.mjs'),
    html: () => import('shiki/langs/html.mjs'),
    ini: () => import('shiki/langs/ini.mjs'),
    java: () => import('shiki/langs/java.mjs'),
    javascript: () => import('shiki/langs/javascript.mjs'),
    json: () => import('shiki/langs/json.mjs'),
    jsx: () => import('shiki/langs/jsx.mjs'),
    kotlin: () => import('shiki/langs/kotlin.mjs'),
    less: () => import('shiki/langs/less.mjs'),
    lua: () => import('shiki/langs/lua.mjs'),
    makefile: () => import('shiki/langs/makefile.mjs'),
    markdown: () => import('shiki/langs/markdown.mjs'),
    php: () => import('shiki/langs/php.mjs'),
    powershell: () => import('shiki/langs/powershell.mjs'),
    python: () => import('shiki/langs/python.mjs'),
    r: () => import('shiki/langs/r.mjs'),
    ruby: () => import('shiki/langs/ruby.mjs'),
    rust: () => import('shiki/langs/rust.mjs'),
    scss: () => import('shiki/langs/scss.mjs'),
    sql: () => import('shiki/langs/sql.mjs'),
    svelte: () => import('shiki/langs/svelte.mjs'),
    swift: () => import('shiki/langs/swift.mjs'),
    toml: () => import('shiki/langs/toml.mjs'),
    tsx: () => import('shiki/langs/tsx.mjs'),
    typescript: () => import('shiki/langs/typescript.mjs'),
    vue: () => import('shiki/langs/vue.mjs'),
    xml: () => import('shiki/langs/xml.mjs'),
    yaml: () => import('shiki/langs/yaml.mjs'),
  }),
);

const highlighter = createHighlighterCore({
  themes: [import('shiki/themes/github-dark.mjs')],
  langs: [],
  // The window's policy allows no WebAssembly.
  engine: createJavaScriptRegexEngine({ forgiving: true }),
});

/** The coloured pieces of each line; null when the code stays plain. */
export async function highlight(code: string, language: string): Promise<ThemedToken[][] | null> {
  const grammar = GRAMMARS.get(language);
  if (!grammar || code.length > MAX_CHARACTERS) return null;
  const core = await highlighter;
  if (!core.getLoadedLanguages().includes(language)) await core.loadLanguage(grammar);
  return core.codeToTokensBase(code, {
    lang: language,
    theme: THEME,
    tokenizeMaxLineLength: MAX_LINE_LENGTH,
  });
}
