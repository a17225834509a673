/** How long something took, in the form that each kind of row uses. */

export function planStepDuration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}m${seconds % 60}s`;
}

export function subagentDuration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${Math.round(ms / 100) / 10}s`;
}

/** Empty for a call too quick to mention. */
export function toolDuration(ms = 0): string {
  return ms > 1000 ? `${(ms / 1000).toFixed(1)}s` : '';
}

export function elapsedTime(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  const minutes = `${Math.floor(seconds / 60)}m`;
  return seconds % 60 === 0 ? minutes : `${minutes} ${seconds % 60}s`;
}
