/** What every table operation stands on. */

import type { PostgrestError, SupabaseClient } from '@supabase/supabase-js';
import { sleep } from '@/lib/async';
import { watchSignOut } from '@/lib/userScope';
import { asFields, asNumber } from '@/lib/values';

const RETRY_WAITS_MS = [1000, 2000];
const NO_ROW = 'PGRST116';
const TOKEN_REFUSED = 'PGRST301';
const NO_ANSWER = 0;

let access: { client: SupabaseClient; userId: () => Promise<string> } | null = null;

export function initDAL(client: SupabaseClient, userId: () => Promise<string>): void {
  access = { client, userId };
}

function initialized() {
  if (!access) throw new Error('DAL not initialized. Call initDAL() first.');
  return access;
}

export function getClient(): SupabaseClient {
  return initialized().client;
}

export function getUserId(): Promise<string> {
  return initialized().userId();
}

export function table(name: string) {
  return getClient().from(name);
}

type Query = PromiseLike<{ data: unknown; error: PostgrestError | null; status: number }>;

/**
 * The query's data. The library hands back a failure as a value with the HTTP status beside it;
 * here it is thrown, with the status attached. An answer for a user who has left is dropped.
 */
export async function run<T = unknown>(query: Query): Promise<T> {
  const hasSignedOut = watchSignOut();
  const { data, error, status } = await query;
  if (hasSignedOut()) throw new DOMException('The user has signed out', 'AbortError');
  if (error) throw Object.assign(new Error(error.message), error, { status });
  return data as T;
}

/** For a query that ends in `single()`: null when there is no such row. */
export async function runOptional<T>(query: Query): Promise<T | null> {
  try {
    return await run<T>(query);
  } catch (error) {
    if (asFields(error).code === NO_ROW) return null;
    throw error;
  }
}

function isRetryable(error: unknown): boolean {
  const failure = asFields(error);
  const status = asNumber(failure.status ?? failure.statusCode);
  return status === NO_ANSWER || (status ?? 0) >= 500 || failure.code === TOKEN_REFUSED;
}

export async function withRetry<T>(operation: () => Promise<T>): Promise<T> {
  for (const wait of RETRY_WAITS_MS) {
    try {
      return await operation();
    } catch (error) {
      if (!isRetryable(error)) throw error;
      await sleep(wait);
    }
  }
  return operation();
}

/** For a write whose change the user already sees: a failure is only logged. */
export function syncInBackground(write: Promise<unknown>): void {
  write.catch((error: unknown) => console.error('[sync]', error));
}

export function isoTime(ms = Date.now()): string {
  return new Date(ms).toISOString();
}
