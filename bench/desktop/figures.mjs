// Measures the real window on the journeys' desktop, and prints the figures as JSON.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

import { built, Desktop } from '../../tests/journeys/harness/desktop.mjs';

// A quick run (scripts/bench --quick) shows only that it runs to the end.
const quick = Boolean(process.env.VELMAR_BENCH_QUICK);
const RUNS = quick ? 1 : 5;
const FILE_MB = quick ? 5 : 50;

const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];

async function launchMs(desktop, program) {
  const start = performance.now();
  const process = desktop.start(built(program), []);
  await process.logged('Page loaded');
  const elapsed = performance.now() - start;
  await process.stop();
  return elapsed;
}

async function growthMb(desktop) {
  const path = desktop.write('large', randomBytes(FILE_MB << 20));
  const { page, process } = await desktop.launch();
  const status = () => readFileSync(`/proc/${process.child.pid}/status`, 'utf8');
  const megabytes = (field) => status().match(`${field}:\\s*(\\d+)`)[1] / 1024;

  const before = megabytes('VmRSS');
  const read = async (path) => (await velmarHost.invoke('read_file_bytes', { path })).length;
  assert.equal(await page.run(read, path), FILE_MB << 20);
  return megabytes('VmHWM') - before;
}

let close;
try {
  const desktop = await Desktop.create({ after: (action) => (close = action) });
  const [ours, bare] = [[], []];
  for (let run = 0; run < RUNS; run++) {
    ours.push(await launchMs(desktop, 'velmar'));
    bare.push(await launchMs(desktop, 'velmar-bare-window'));
  }
  const launch = { launchMs: median(ours), bareMs: median(bare) };
  console.log(JSON.stringify({ ...launch, growthMb: await growthMb(desktop), fileMb: FILE_MB }));
} finally {
  await close();
}
