const isMac = /mac/i.test(navigator.platform);

/** The key that is held for shortcuts, as a word and as a hint shows it. */
export const SHORTCUT_KEY = isMac ? { name: 'Cmd', sign: '⌘' } : { name: 'Ctrl', sign: 'Ctrl' };

export function isShortcut(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>,
  key: string,
): boolean {
  return (event.ctrlKey || event.metaKey) && event.key === key;
}
