import { afterEach, beforeEach, vi } from 'vitest';
import type { Session } from '@/data';
import { cacheSession } from '@/data/client';
import { forgetUser } from '@/lib/userScope';
import { listenToAgent } from '@/stores/chat';
import { core } from './core';
import { sessionFor } from './hosted';

export const WORKSPACE = '/home/ada/Documents/Velmar';

/** Lets all that waits for the core or the service run. Time moves by `ms` only, and draws no frame at 0. */
export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  for (let turn = 0; turn < 20; turn++) await vi.advanceTimersByTimeAsync(0);
}

/** Gives each test of the file a signed-in user, a core that is listened to, and a stopped clock. */
export function withSignedInUser(): void {
  let stopListening: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    for (const level of ['warn', 'error'] as const) vi.spyOn(console, level).mockReturnValue();
    cacheSession(sessionFor('ada') as Session);
    core.answer('path.resolve_directory', ({ directory }) =>
      directory === 'home' ? '/home/ada' : '/home/ada/Documents',
    );
    core.answer('check_path_exists', () => true);
    core.answer('list_file_history', () => []);
    stopListening = listenToAgent();
  });
  afterEach(() => {
    stopListening();
    forgetUser();
  });
}

export function emit(sessionId: string, type: string, fields: object = {}): void {
  core.emit('agent-event', { type, session_id: sessionId, ...fields });
}
