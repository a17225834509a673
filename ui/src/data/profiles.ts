import { createSequence, ignore } from '@/lib/async';
import { asFields, type Fields } from '@/lib/values';
import { getUserId, isoTime, run, table } from './dal';
import { fromRow, toRow } from './rows';
import type { Profile } from './types';

const profiles = () => table('profiles');
const inTurn = createSequence();

/** Null when the row cannot be read, for whatever reason. */
export async function fetchProfile(userId?: string): Promise<Profile | null> {
  try {
    const id = userId ?? (await getUserId());
    const row = await run<Fields>(
      profiles().select('display_name, avatar_url').eq('id', id).single(),
    );
    return fromRow<Profile>(row, ['displayName', 'avatarUrl']);
  } catch {
    return null;
  }
}

export async function upsertProfile(
  id: string,
  fields: { email?: string; displayName?: string },
): Promise<void> {
  const row = { id, ...toRow(fields, ['email', 'displayName']) };
  await run(profiles().upsert(row, { onConflict: 'id' })).catch(ignore);
}

export async function patchProfile(fields: Partial<Profile>): Promise<void> {
  const row = { updated_at: isoTime(), ...toRow(fields, ['displayName', 'avatarUrl']) };
  await run(
    profiles()
      .update(row)
      .eq('id', await getUserId()),
  );
}

async function settingsOf(userId: string): Promise<Fields> {
  const row = await run<Fields>(profiles().select('settings').eq('id', userId).single());
  return asFields(row.settings);
}

export async function fetchProfileSettings(): Promise<Fields> {
  return settingsOf(await getUserId());
}

/** Merges run one after another, so that two quick changes are both kept. */
export async function mergeProfileSettings(patch: Fields): Promise<void> {
  const userId = await getUserId();
  await inTurn(async () => {
    const settings = { ...(await settingsOf(userId)), ...patch };
    await run(profiles().update({ settings }).eq('id', userId));
  });
}
