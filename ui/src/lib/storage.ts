/** The page's local storage. A storage that is full or locked reads as empty and keeps nothing. */

type Key = `velmar:${string}`;

export function readStored(key: Key): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function readStoredFlag(key: Key): boolean {
  return readStored(key) === 'true';
}

export function writeStored(key: Key, value: string | number | boolean): void {
  try {
    localStorage.setItem(key, String(value));
  } catch (error) {
    console.warn(`[storage] Failed to keep ${key}:`, error);
  }
}
