import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { core } from './core';
import { hosted } from './hosted';

vi.stubGlobal('velmarHost', core);
vi.stubGlobal('fetch', hosted.fetch);
// It would carry sessions from one test file to another.
vi.stubGlobal('BroadcastChannel', undefined);

// What jsdom lacks.
vi.stubGlobal(
  'ResizeObserver',
  class {
    observe() {}
    disconnect() {}
  },
);
Object.assign(HTMLDialogElement.prototype, {
  showModal(this: HTMLDialogElement) {
    this.open = true;
  },
  close() {},
});
Object.assign(Element.prototype, { scrollTo() {}, scrollIntoView() {} });

afterEach(() => {
  cleanup();
  core.reset();
  hosted.reset();
  localStorage.clear();
  vi.useRealTimers();
});
