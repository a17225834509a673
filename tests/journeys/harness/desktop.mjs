import { execFileSync, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import {
  copyFileSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { get } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Key, Page, settle } from './page.mjs';
import { freePort, Process, until } from './process.mjs';

export { Key } from './page.mjs';
export { until } from './process.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
export const BUILD_DIR = process.env.VELMAR_BUILD_DIR ?? here('../../../build');
export const built = (program) => join(BUILD_DIR, 'bin', program);
/** Where a failed action leaves the screen, the page and the application's log. */
const FAILURES = join(BUILD_DIR, 'journey-failures');
const GRAB_SCREEN = `import os, sys
from PIL import ImageGrab
ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(sys.argv[1])`;

/**
 * A user's desktop for one test: a display, a session bus, an empty home folder, the local services
 * and the scripted model. All that it starts ends with the test.
 *
 *     const desktop = await Desktop.create(t);
 *     await desktop.script({ replies: [{ text: 'Hello' }] });
 *     const { page } = await desktop.launch();
 */
export class Desktop {
  home = realpathSync(mkdtempSync(join(tmpdir(), 'velmar-journey-')));
  /** What every program is started with. */
  env = {
    PATH: process.env.PATH,
    HOME: this.home,
    LANG: 'C.UTF-8',
    VELMAR_LOG: 'info',
    DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent',
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
  };
  #processes = [];

  static async create(test) {
    const desktop = new Desktop();
    test.after(() => desktop.close());
    await Promise.all([desktop.#startSession(), desktop.#startServices()]);
    return desktop;
  }

  async #startSession() {
    const display = this.start('Xvfb', [
      '-displayfd',
      '1',
      '-screen',
      '0',
      '1400x900x24',
      '-noreset',
    ]);
    const bus = this.start('dbus-daemon', [
      '--config-file',
      here('session-bus.conf'),
      '--print-address',
    ]);
    this.env.DISPLAY = `:${await display.firstLine()}`;
    this.env.DBUS_SESSION_BUS_ADDRESS = await bus.firstLine();
  }

  async #startServices() {
    this.modelUrl = await this.start(built('velmar-scripted-model'), []).firstLine();
    this.services = this.start(built('velmar-services'), ['--port', '0'], {
      VELMAR_MODEL_URL: this.modelUrl,
      VELMAR_MODEL: 'scripted',
    });
    const url = await this.services.firstLine();
    this.env.VELMAR_BACKEND_URL = url;
    this.env.VELMAR_HOSTED_URL = url;
    this.env.VELMAR_UPDATE_URL = `${url}/updates/latest.json`;
  }

  /** An `undefined` in `env` removes that variable. */
  start(program, args, env = {}) {
    const process = new Process(program, args, { cwd: this.home, env: { ...this.env, ...env } });
    this.#processes.push(process);
    return process;
  }

  /** Runs a program to its end, and gives its output. */
  run(program, ...args) {
    return execFileSync(program, args, { cwd: this.home, env: this.env, encoding: 'utf8' });
  }

  /** Writes a file below the home folder, and gives its path. */
  write(path, content) {
    const file = join(this.home, path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, content);
    return file;
  }

  /**
   * Lays out the built application below the home folder, with the build's resources but those
   * named in `without`, and gives the path of its `velmar`. The application finds its resources
   * beside its own folder, so what the build folder holds does not reach it.
   */
  installation({ without = [] } = {}) {
    const prefix = join(this.home, 'installed');
    mkdirSync(join(prefix, 'bin'), { recursive: true });
    for (const name of readdirSync(join(BUILD_DIR, 'bin'))) {
      const [from, to] = [join(BUILD_DIR, 'bin', name), join(prefix, 'bin', name)];
      if (!statSync(from).isFile()) continue;
      try {
        linkSync(from, to);
      } catch {
        copyFileSync(from, to);
      }
    }
    mkdirSync(join(prefix, 'resources'));
    for (const name of readdirSync(join(BUILD_DIR, 'resources'))) {
      if (without.includes(name)) continue;
      symlinkSync(join(BUILD_DIR, 'resources', name), join(prefix, 'resources', name));
    }
    return join(prefix, 'bin', 'velmar');
  }

  /** Queues the model's answers; tests/support/scripted_model/ describes a script. */
  async script(script) {
    const body = JSON.stringify(script);
    const headers = { 'content-type': 'application/json' };
    const response = await fetch(`${this.modelUrl}/script`, { method: 'POST', headers, body });
    if (!response.ok) throw new Error(await response.text());
  }

  async modelRequests() {
    return (await fetch(`${this.modelUrl}/requests`)).json();
  }

  /** The status of a GET from the local services, trusting their own certificate alone. */
  async servicesStatus(path) {
    const ca = readFileSync(join(this.home, '.local/share/velmar-services/tls-certificate.pem'));
    const request = get(`${this.env.VELMAR_BACKEND_URL}${path}`, { ca });
    const [response] = await once(request, 'response');
    response.resume();
    return response.statusCode;
  }

  /** The newest code that was sent to `address`. */
  signInCode(address) {
    const prefix = `Sign-in code for ${address}: `;
    const find = () => this.services.out.split('\n').findLast((line) => line.startsWith(prefix));
    return until('a sign-in code', () => find()?.slice(prefix.length));
  }

  /** Signs a new user in through the page's own screens, skipping the introduction. */
  async signIn(page, address = 'ada@example.test') {
    await page.type({ text: 'you@example.com' }, address + Key.enter);
    await page.click('input[type=checkbox]');
    await page.click({ text: 'Continue' });
    await page.type({ text: '000000' }, await this.signInCode(address));
    await page.click({ text: 'Skip' });
  }

  /** Starts the application, and yields its `process` and its `page`. */
  async launch({ program = built('velmar'), args = [], env = {} } = {}) {
    const inspector = `127.0.0.1:${await freePort()}`;
    const process = this.start(program, ['--automation', ...args], {
      ...env,
      WEBKIT_INSPECTOR_SERVER: inspector,
    });
    await process.logged('VelMar desktop started');

    const port = await freePort();
    const driver = this.start('WebKitWebDriver', [`--port=${port}`, `--target=${inspector}`]);
    const witness = () => this.#witness(page, process, driver);
    const page = await until('the window', () => Page.attach(`http://127.0.0.1:${port}`, witness));
    await until('the page', () =>
      page.run(() => window.velmarHost && document.readyState === 'complete'),
    );
    return { process, page };
  }

  /** Quits the application, and launches it again. */
  async restart(app, options) {
    await app.process.stop();
    return this.launch(options);
  }

  /** Saves what the screen and the page show, and says which windows are up and which has the focus. */
  async #witness(page, app, driver) {
    const xdotool = (...args) =>
      spawnSync('xdotool', args, { env: this.env, encoding: 'utf8' }).stdout.trim();
    const describe = (id) => `${id} "${xdotool('getwindowname', id)}"`;
    const windows = xdotool('search', '--onlyvisible', '--name', '').split('\n').filter(Boolean);
    mkdirSync(FAILURES, { recursive: true });
    const folder = mkdtempSync(join(FAILURES, 'failure-'));
    this.grabScreen(join(folder, 'screen.png'));
    const shot = await settle(page.screenshot(join(folder, 'page.png')));
    writeFileSync(join(folder, 'app.log'), app.log);
    const ending = (log) => ['', ...log.trim().split('\n').slice(-12)].join('\n  ');
    return [
      `The application: ${app.status}; the end of its log:${ending(app.log)}`,
      `The driver: ${driver.status}; the end of its log:${ending(driver.log)}`,
      `The focus: ${describe(xdotool('getwindowfocus', '-f'))}`,
      `The visible windows: ${windows.map(describe).join(', ')}`,
      `The page's picture: ${shot ?? 'saved'}`,
      `The screen, the page and the log: ${folder}`,
    ].join('\n');
  }

  /** Saves what the whole screen shows, the desktop's own dialogs included. */
  grabScreen(file) {
    spawnSync('/usr/bin/python3', ['-c', GRAB_SCREEN, file], { env: this.env });
  }

  /** The id of the visible window with that title, if there is one. */
  window(title = 'velmar') {
    const args = ['search', '--onlyvisible', '--name', `^${title}$`];
    return spawnSync('xdotool', args, { env: this.env, encoding: 'utf8' }).stdout.split('\n')[0];
  }

  async closeWindow(title) {
    this.run(
      '/usr/bin/python3',
      here('close_window.py'),
      await until('a window', () => this.window(title)),
    );
  }

  /** Sends real key strokes, as `xdotool key` names them, to a window. */
  async sendKeys(title, ...keys) {
    const id = await until(`the window "${title}"`, () => this.window(title));
    this.run('xdotool', 'windowfocus', '--sync', id, 'key', ...keys);
  }

  async close() {
    for (const process of this.#processes.reverse()) await process.stop();
    rmSync(this.home, { recursive: true, force: true, maxRetries: 5 });
  }
}
