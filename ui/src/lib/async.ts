export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Operation timed out after ${ms}ms`)), ms);
    promise.then(resolve, reject).finally(() => clearTimeout(timer));
  });
}

/** For `.catch(ignore)`, where a failure changes nothing. */
export function ignore(): undefined {
  return undefined;
}

/** For `.catch(logAs('[tag] failed:'))`, where the user is not told. */
export function logAs(text: string, level: 'error' | 'warn' = 'error') {
  return (error: unknown): undefined => void console[level](text, error);
}

/** Runs the work handed to it one piece after another; a failure does not hold up the rest. */
export function createSequence() {
  let last: Promise<unknown> = Promise.resolve();
  return <T>(work: () => Promise<T>): Promise<T> => {
    const result = last.then(work);
    last = result.catch(ignore);
    return result;
  };
}

export type Sequence = ReturnType<typeof createSequence>;
