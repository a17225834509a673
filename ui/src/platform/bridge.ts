/** The page's line to the core: named commands go in, events come out. */

/** The addresses and public keys of the services that this installation talks to. */
export interface Deployment {
  backendUrl: string;
  hostedUrl: string;
  hostedAnonKey: string;
  analyticsUrl: string;
  /** Empty when analytics are off. */
  analyticsKey: string;
}

/** What the window puts into its top frame before any script of the page runs. */
export interface Host {
  deployment: Deployment;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** A large answer comes as the address to fetch its JSON from, once. */
  invokeFetchable(
    command: string,
    args: Record<string, unknown>,
  ): Promise<{ address: string } | { value: unknown }>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

export function host(): Host {
  const found = (globalThis as { velmarHost?: Host }).velmarHost;
  if (!found) throw new Error('This page runs outside the Velmar window');
  return found;
}

/** Runs a command; a `Uint8Array` argument travels as an array. Rejects with the error text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await host().invoke(command, args)) as T;
}

/** Calls `handler` for each event of that name, in order, until the returned function is called. */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return host().listen(event, handler as (payload: unknown) => void);
}
