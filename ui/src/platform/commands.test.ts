import { afterEach, expect, test, vi } from 'vitest';
import { fetchBytes } from './commands';

/** More than the room first made for them. */
const MANY = Array.from({ length: 100_000 }, (_, at) => (at * 7) % 256);

afterEach(() => vi.unstubAllGlobals());

test.each([
  ['[]', []],
  ['[0,255,7]', [0, 255, 7]],
  ['[256]', null],
  ['[1,,2]', null],
  ['[1,-2]', null],
  ['{"a":1}', null],
  [`[${MANY.join(',')}]`, MANY],
  ['[1,2', null],
  ['', null],
])("a large answer's bytes %s are read as %j", async (answer, bytes) => {
  // In pieces, as a large answer comes.
  const pieces = answer.match(/.{1,1000}/g) ?? [];
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      pieces.forEach((piece) => controller.enqueue(new TextEncoder().encode(piece)));
      controller.close();
    },
  });
  vi.stubGlobal('fetch', async () => new Response(body));
  const read = fetchBytes('/answers/a');
  if (bytes) expect([...(await read)]).toEqual(bytes);
  else await expect(read).rejects.toThrow('The file could not be read.');
});

test('a large answer given as its bytes is taken as it is, unless it was cut short', async () => {
  const asked: string[] = [];
  const answer = (length: number) => async (address: string) => {
    asked.push(address);
    return new Response(new Uint8Array([1, 0, 255]), {
      headers: { 'content-type': 'application/octet-stream', 'content-length': `${length}` },
    });
  };
  vi.stubGlobal('fetch', answer(3));
  expect([...(await fetchBytes('/answers/a'))]).toEqual([1, 0, 255]);
  vi.stubGlobal('fetch', answer(4));
  await expect(fetchBytes('/answers/b')).rejects.toThrow('The file could not be read.');
  expect(asked).toEqual(['/answers/a?bytes', '/answers/b?bytes']);
});
