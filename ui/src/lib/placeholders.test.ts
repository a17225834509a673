import { expect, test } from 'vitest';
import { substitute, variablesOf } from './placeholders';

test('a name makes one variable, which keeps its default while it is used', () => {
  const steps = [
    { prompt: '<<due_date>> <<1st>> <<a-b>> <<due_date>>' },
    { prompt: '<<to>> <<due_date>>' },
  ];
  const earlier = ['gone', 'to'].map((name) => ({ name, label: '', defaultValue: 'Ada' }));
  expect(variablesOf(steps, earlier)).toEqual([
    { name: 'due_date', label: 'Due Date', defaultValue: '' },
    { name: 'to', label: 'To', defaultValue: 'Ada' },
  ]);
});

test('values go in as they are, and a name without one stays', () => {
  expect(substitute('<<a>> <<constructor>>', { a: '$& <<a>>' })).toBe('$& <<a>> <<constructor>>');
});
