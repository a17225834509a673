import { expect, test } from 'vitest';
import { figuresOf, rangeOf } from './usage';

const NOW = new Date(2026, 0, 3, 15);

test.each([
  ['7d', new Date(2025, 11, 28), NOW],
  ['this_month', new Date(2026, 0, 1), NOW],
  ['last_month', new Date(2025, 11, 1), new Date(2025, 11, 31, 23, 59, 59)],
] as const)('the period %s early in January', (period, from, to) => {
  expect(rangeOf(period, NOW)).toMatchObject({ from, to });
});

test('the figures add up, also without records', () => {
  const record = { input_tokens: 3000, total_tokens: 625_000, cache_read_tokens: 1000 };
  expect(figuresOf([record, record]).map(({ value }) => value)).toEqual(['2', '1.3M', '25%']);
  expect(figuresOf([]).map(({ value }) => value)).toEqual(['0', '0', '0%']);
});
