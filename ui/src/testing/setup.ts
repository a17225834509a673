import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { core } from './core';

vi.stubGlobal('velmarHost', core);

afterEach(() => {
  cleanup();
  core.reset();
  localStorage.clear();
  vi.useRealTimers();
});
