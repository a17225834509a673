/** The commands of the core's web view, which it draws above this page. */

import { invoke } from './bridge';

/** In CSS pixels from the top left of the page. */
export type Bounds = { x: number; y: number; width: number; height: number };

export const browser = {
  open: (url: string, bounds: Bounds) => invoke<null>('browser_open', { url, ...bounds }),
  close: () => invoke<null>('browser_close'),
  updateBounds: (bounds: Bounds) => invoke<null>('browser_update_bounds', bounds),
  navigateTo: (url: string) => invoke<null>('browser_navigate_to', { url }),
  goBack: () => invoke<null>('browser_go_back'),
  goForward: () => invoke<null>('browser_go_forward'),
  reload: () => invoke<null>('browser_reload'),
};
