/** Whether the hosted service answered the last request that was sent to it. */

type Listener = () => void;

let isReachable = true;
const listeners = new Set<Listener>();

function report(reachable: boolean): void {
  if (reachable === isReachable) return;
  isReachable = reachable;
  listeners.forEach((listener) => listener());
}

export function hostedIsReachable(): boolean {
  return isReachable;
}

export function onReachabilityChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * `fetch` for the hosted clients. Any answer, an HTTP error too, shows that the service is there;
 * a request that the caller gave up on says nothing either way.
 */
export const watchedFetch: typeof fetch = async (input, init) => {
  try {
    const response = await fetch(input, init);
    report(true);
    return response;
  } catch (error) {
    if (!(error instanceof DOMException && error.name === 'AbortError')) report(false);
    throw error;
  }
};
