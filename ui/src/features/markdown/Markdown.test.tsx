import { fireEvent, render, screen } from '@testing-library/react';
import { expect, test } from 'vitest';
import { Markdown } from './Markdown';

const TEXT = '![chart](https://x.test/chart.png) ![logo](//x.test/logo.png) ![dot](dot.png)';

test('pictures from the network show their text and address, and load only on a click', () => {
  const { container } = render(<Markdown text={TEXT} />);
  expect([...container.querySelectorAll('img')].map((image) => image.alt)).toEqual(['dot']);
  const chart = screen.getByRole('button', { name: /chart/ });
  expect(chart.textContent).toBe('charthttps://x.test/chart.png');

  fireEvent.click(chart);
  expect(container.querySelector('img')?.getAttribute('src')).toBe('https://x.test/chart.png');
  expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual([
    'logo//x.test/logo.png',
  ]);
});

test.each(['https:x.test/a.png', 'HTTPS:/x.test/a.png'])(
  'a picture whose address names a host as the engine reads it waits for a click: %j',
  (address) => {
    const { container } = render(<Markdown text={`![a](${address})`} />);
    expect(container.querySelector('img')).toBeNull();
    expect(screen.getByRole('button', { name: /a/ })).toBeDefined();
  },
);
