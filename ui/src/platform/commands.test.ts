import { afterEach, expect, test, vi } from 'vitest';
import { fetchBytes } from './commands';

afterEach(() => vi.unstubAllGlobals());

test.each([
  ['[]', []],
  ['[0,255,7]', [0, 255, 7]],
  ['[256]', null],
  ['[1,,2]', null],
  ['[1,-2]', null],
  ['{"a":1}', null],
])("a large answer's bytes %s are read as %j", async (answer, bytes) => {
  vi.stubGlobal('fetch', async () => new Response(answer));
  const read = fetchBytes('/answers/a');
  if (bytes) expect([...(await read)]).toEqual(bytes);
  else await expect(read).rejects.toThrow('The file could not be read.');
});
