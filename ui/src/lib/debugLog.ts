import { writeLogLine } from '@/platform/commands';
import { useUiStore } from '@/stores/ui';
import { ignore } from './async';
import { displayText, errorMessage } from './values';

/** Writes to the console and to the core's debug log, while debug mode is on. */
export function debugLog(tag: string, ...parts: unknown[]): void {
  if (!useUiStore.getState().debugMode) return;
  const words = parts.map((part) => errorMessage(part) || displayText(part));
  const line = `[debug:${tag}] ${words.join(' ')}`;
  console.log(line);
  writeLogLine(line).catch(ignore);
}
