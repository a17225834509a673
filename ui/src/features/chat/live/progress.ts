/** The words of the live view. */

import type { ToolCall } from '@/data';
import { firstCharacters } from '@/lib/format';
import { fileName } from '@/lib/paths';
import { asFields, asText } from '@/lib/values';

const PHRASE_EVERY_S = 30;
const PHRASES = [
  'Still working on it, hang tight',
  'Processing, this may take a moment',
  'Working through the task step by step',
  'Making progress, almost there',
  'Complex task -- still going',
];

const TIERS: [RegExp, string][] = [
  [/^light$|flash-lite/, 'Light'],
  [/^image$|flash-image/, 'Image'],
  [/^medium$|flash/, 'Medium'],
  [/^heavy$|pro/, 'Heavy'],
  [/^simple$|haiku/, 'Simple'],
  [/sonnet/, 'Medium'],
  [/^complex$|opus/, 'Complex'],
];

export function tierOf(model = ''): string | undefined {
  return TIERS.find(([rule]) => rule.test(model))?.[1];
}

/** Empty during the first half minute. */
export function progressPhrase(seconds: number, actionsDone: number): string {
  const phrase = PHRASES[(Math.floor(seconds / PHRASE_EVERY_S) - 1) % PHRASES.length] ?? '';
  return phrase && actionsDone > 0 ? `${phrase} (${actionsDone} actions done)` : phrase;
}

/** What a call works on: a file's name, or the start of its query or pattern. */
export function toolDetail(call: ToolCall | undefined): string {
  const input = asFields(call?.params);
  return (
    fileName(asText(input.path) || asText(input.file_path)) ||
    firstCharacters(asText(input.query), 40) ||
    firstCharacters(asText(input.pattern), 30)
  );
}
