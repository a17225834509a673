/** Signing in and out, and the account's two functions. Failures are thrown. */

import type { Session } from '@supabase/supabase-js';
import { ignore } from '@/lib/async';
import {
  authClient,
  cacheSession,
  refreshToken,
  SESSION_KEY,
  setAccessToken,
  setUserId,
} from './client';

export type { Session };

const { auth } = authClient;

export async function requestCode(email: string, shouldCreateUser: boolean): Promise<void> {
  const { error } = await auth.signInWithOtp({ email, options: { shouldCreateUser } });
  if (error) throw error;
}

export async function verifyCode(email: string, token: string): Promise<Session | null> {
  const { data, error } = await auth.verifyOtp({ email, token, type: 'email' });
  if (error) throw error;
  if (data.session) cacheSession(data.session);
  return data.session;
}

/** Never fails: when the service is out of reach, this computer forgets the session all the same. */
export async function endSession(): Promise<void> {
  setUserId(null);
  setAccessToken(null);
  const answer = await auth.signOut().catch(ignore);
  if (!answer || answer.error) localStorage.removeItem(SESSION_KEY);
}

/** `handler` runs under the library's lock, so it must not wait for a table operation. */
export function onSessionChange(handler: (session: Session | null) => void): () => void {
  const { subscription } = auth.onAuthStateChange((_event, session) => handler(session)).data;
  return () => subscription.unsubscribe();
}

export function setAutoRefresh(on: boolean): void {
  (on ? auth.startAutoRefresh() : auth.stopAutoRefresh()).catch(ignore);
}

async function invokeFunction(name: string): Promise<unknown> {
  const { data, error } = await authClient.functions.invoke<unknown>(name);
  if (error) throw error;
  return data;
}

/** The user's data, as a JSON value or as text. */
export async function invokeExportData(): Promise<unknown> {
  await refreshToken();
  return invokeFunction('export-data');
}

export async function invokeDeleteAccount(): Promise<'deleted' | 'session_expired'> {
  if (!(await refreshToken())) return 'session_expired';
  await invokeFunction('delete-account');
  return 'deleted';
}
