/** What belongs to the signed-in user must not be there for the next one. */

const resets: (() => void)[] = [];
let generation = 0;

/** Registers, once at module load, how a store or a cache forgets the user. */
export function resetOnSignOut(reset: () => void): void {
  resets.push(reset);
}

export function forgetUser(): void {
  generation += 1;
  for (const reset of resets) reset();
}

/** The function returned says whether the user has signed out since this call. */
export function watchSignOut(): () => boolean {
  const start = generation;
  return () => generation !== start;
}
