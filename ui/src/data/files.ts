import { resetOnSignOut } from '@/lib/userScope';
import { getClient } from './dal';

const URL_LIFE_S = 3600;
const RENEW_BEFORE_MS = 300_000;

const signedUrls = new Map<string, { url: string; expiresAt: number }>();
resetOnSignOut(() => signedUrls.clear());

export async function createSignedFileUrl(path: string, seconds = URL_LIFE_S): Promise<string> {
  const { data, error } = await getClient().storage.from('files').createSignedUrl(path, seconds);
  if (error) throw error;
  return data.signedUrl;
}

/** An address of the stored file that is good for five more minutes at least. */
export async function getSignedFileUrl(path: string): Promise<string> {
  const cached = signedUrls.get(path);
  if (cached && cached.expiresAt - Date.now() > RENEW_BEFORE_MS) return cached.url;
  const url = await createSignedFileUrl(path);
  signedUrls.set(path, { url, expiresAt: Date.now() + URL_LIFE_S * 1000 });
  return url;
}
