/** The two clients of the hosted service, and the token that they share. */

import { createClient, type Session } from '@supabase/supabase-js';
import { ignore, withTimeout } from '@/lib/async';
import { asFields, asNumber } from '@/lib/values';
import { deployment } from '@/platform/desktop';
import { initDAL } from './dal';
import { watchedFetch } from './reachability';

export const SESSION_KEY = 'velmar:session';
const EXPIRY_MARGIN_MS = 30_000;
const UNREADABLE_TOKEN_LIFE_MS = 3_600_000;
const REFRESH_TIMEOUT_MS = 8000;

const { hostedUrl, hostedAnonKey } = deployment();
export const isConfigured = hostedAnonKey !== '';
// The library refuses an empty key, although nothing is sent without one.
const anonKey = hostedAnonKey || 'unset';

let accessToken: string | null = null;
let expiresAt = 0;
let userId: string | null = null;
let userIdRequest: Promise<string> | null = null;

/** Holds the session; sign-in and the account's functions go through it. */
export const authClient = createClient(hostedUrl, anonKey, {
  auth: {
    persistSession: isConfigured,
    autoRefreshToken: isConfigured,
    detectSessionInUrl: false,
    storageKey: SESSION_KEY,
  },
  global: { fetch: watchedFetch },
});

const dataClient = createClient(hostedUrl, anonKey, {
  accessToken: provideToken,
  global: { fetch: watchedFetch },
});

function expiryOf(token: string): number {
  try {
    const payload = (token.split('.')[1] ?? '').replaceAll('-', '+').replaceAll('_', '/');
    return (asNumber(asFields(JSON.parse(atob(payload))).exp) ?? 0) * 1000;
  } catch {
    return Date.now() + UNREADABLE_TOKEN_LIFE_MS;
  }
}

export function setAccessToken(token: string | null): void {
  accessToken = token;
  expiresAt = token ? expiryOf(token) : 0;
}

export function getCachedAccessToken(): string | null {
  return accessToken;
}

export function setUserId(id: string | null): void {
  userId = id;
}

export function cacheSession(session: Session): void {
  setUserId(session.user.id);
  setAccessToken(session.access_token);
}

/** The stored session, which is cached on the way. */
export async function currentSession(): Promise<Session | null> {
  const { session } = (await authClient.auth.getSession()).data;
  if (session) cacheSession(session);
  return session;
}

/** Yields and caches a fresh token; null when the refresh fails or takes too long. */
export async function refreshToken(): Promise<string | null> {
  const answer = await withTimeout(authClient.auth.refreshSession(), REFRESH_TIMEOUT_MS).catch(
    ignore,
  );
  const token = answer?.data.session?.access_token ?? null;
  if (token) setAccessToken(token);
  return token;
}

async function provideToken(): Promise<string | null> {
  const isFresh = accessToken !== null && Date.now() < expiresAt - EXPIRY_MARGIN_MS;
  if (!isFresh && !(await refreshToken())) await currentSession().catch(ignore);
  return accessToken;
}

async function requestUserId(): Promise<string> {
  const session = await currentSession();
  if (!session) throw new Error('Not authenticated');
  return session.user.id;
}

async function signedInUserId(): Promise<string> {
  if (userId) return userId;
  userIdRequest ??= requestUserId().finally(() => (userIdRequest = null));
  return userIdRequest;
}

authClient.auth.onAuthStateChange((event, session) => {
  if (session) cacheSession(session);
  if (event !== 'SIGNED_OUT') return;
  setUserId(null);
  setAccessToken(null);
});

if (isConfigured) initDAL(dataClient, signedInUserId);
