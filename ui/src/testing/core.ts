import type { Host } from '@/platform/bridge';

type Args = Record<string, unknown>;

/** Stands in for the core behind the bridge. A command without an answer yields null. */
class FakeCore implements Host {
  deployment = {
    backendUrl: 'http://backend.test',
    hostedUrl: 'http://hosted.test',
    hostedAnonKey: 'local',
    analyticsUrl: 'http://analytics.test',
    analyticsKey: '',
  };
  private calls: { command: string; args: Args }[] = [];
  private answers = new Map<string, (args: Args) => unknown>();
  private listeners = new Set<{ event: string; handler: (payload: unknown) => void }>();

  async invoke(command: string, args: Args): Promise<unknown> {
    this.calls.push({ command, args });
    return this.answers.get(command)?.(args) ?? null;
  }

  async invokeFetchable(command: string, args: Args): Promise<{ value: unknown }> {
    return { value: await this.invoke(command, args) };
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    const listener = { event, handler };
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  answer(command: string, respond: (args: Args) => unknown): void {
    this.answers.set(command, respond);
  }

  refuse(command: string, error: string): void {
    this.answer(command, () => Promise.reject(error));
  }

  emit(event: string, payload?: unknown): void {
    for (const listener of this.listeners) if (listener.event === event) listener.handler(payload);
  }

  /** The arguments of every call of `command` so far. */
  argsOf(command: string): Args[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  reset(): void {
    this.calls = [];
    this.answers.clear();
    this.listeners.clear();
  }
}

export const core = new FakeCore();
