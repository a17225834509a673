import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const PATIENCE_MS = 45_000;
const ENDING_MS = 10_000;
const POLL_MS = 40;

/** Asks `probe` until it yields something true, and returns that. A throw counts as "not yet". */
export async function until(what, probe) {
  let cause;
  for (const end = Date.now() + PATIENCE_MS; Date.now() < end; await sleep(POLL_MS)) {
    try {
      const found = await probe();
      if (found) return found;
    } catch (error) {
      cause = error;
    }
  }
  throw new Error(`Waited in vain for ${what}`, { cause });
}

export async function freePort() {
  const server = createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  await once(server.close(), 'close');
  return port;
}

// Children lead groups of their own, so an interrupted test would leave them running.
const running = new Set();
process.on('exit', () => running.forEach((child) => child.killGroup()));
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

/** A child in a process group of its own, with its output kept. */
export class Process {
  out = '';
  log = '';

  constructor(program, args, options) {
    this.program = program;
    this.child = spawn(program, args, { ...options, detached: true, stdio: 'pipe' });
    running.add(this);
    this.child.stdout.setEncoding('utf8').on('data', (text) => (this.out += text));
    this.child.stderr.setEncoding('utf8').on('data', (text) => (this.log += text));
    /** The exit status, or the name of the signal that ended it. */
    this.ended = once(this.child, 'exit').then(([status, signal]) => status ?? signal);
    // Its helpers share its output, and may still be saving the page's storage when it has ended.
    this.helpersEnded = once(this.child, 'close');
  }

  /** Its exit status, the name of the signal that ended it, or 'running'. */
  get status() {
    return this.child.exitCode ?? this.child.signalCode ?? 'running';
  }

  firstLine() {
    return until(`a line from ${this.program}`, () => this.out.match(/^(.+)\n/)?.[1]);
  }

  logged(text) {
    return until(`"${text}" in the log`, () => this.log.includes(text));
  }

  /** Asks it to end, and then kills what is left of its group. */
  async stop() {
    this.child.kill();
    await Promise.race([this.helpersEnded, sleep(ENDING_MS, null, { ref: false })]);
    this.killGroup();
    return this.ended;
  }

  killGroup() {
    if (!running.delete(this)) return;
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // Nothing was left.
    }
  }
}
