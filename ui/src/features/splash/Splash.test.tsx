import { act, render, screen } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { Splash } from './Splash';

test('the splash fades before it reports that it is done', () => {
  vi.useFakeTimers();
  const onDone = vi.fn();
  render(<Splash onDone={onDone} />);

  act(() => vi.advanceTimersByTime(3199));
  expect(screen.getByRole('status').dataset.fading).toBe('true');
  expect(onDone).not.toHaveBeenCalled();
  act(() => vi.advanceTimersByTime(1));
  expect(onDone).toHaveBeenCalledOnce();
});
