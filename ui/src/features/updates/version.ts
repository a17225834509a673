/** "2.9.0" is shown as "v2.9". */
export function versionLabel(version: string | null): string {
  return `v${(version ?? '').replace(/\.0$/, '')}`;
}
