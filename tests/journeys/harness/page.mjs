import { writeFile } from 'node:fs/promises';

import { setTimeout as sleep } from 'node:timers/promises';

import { until } from './process.mjs';

/** For `type` and `press`. A modifier stays down for the rest of the text. */
export const Key = {
  backspace: '\uE003',
  tab: '\uE004',
  enter: '\uE007',
  shift: '\uE008',
  control: '\uE009',
  escape: '\uE00C',
};

async function request(method, url, body) {
  const response = await fetch(url, { method, body: body && JSON.stringify(body) });
  const { value } = await response.json();
  if (!response.ok) {
    const error = new Error(`${value.error}: ${value.message}`);
    throw Object.assign(error, { error: value.error, answer: value });
  }
  return value;
}

/** Errors of an action that did nothing because its element went away, or was covered, meanwhile. */
const FOUND_TOO_EARLY = new Set([
  'stale element reference',
  'element not interactable',
  'element click intercepted',
]);
const ATTEMPTS = 20;

/** What `promise` gives, or why it gave nothing: a driver that has failed may hang as well. */
export function settle(promise, ms = 5000) {
  const failed = (error) => `nothing: ${error.message}`;
  return Promise.race([promise.catch(failed), sleep(ms, `nothing within ${ms} ms`)]);
}

/**
 * Runs in the page: the last visible element that fits a selector, or is labelled `text`, once it
 * is in view and has kept its place for two frames. WebDriver clicks where it found the element,
 * and a list that is still scrolling itself would move another one under that point.
 */
async function locate({ css, text }) {
  const labels = (element) => [
    element.textContent.trim(),
    ...['title', 'aria-label', 'placeholder'].map((name) => element.getAttribute(name)),
  ];
  const element = [...document.body.querySelectorAll(css ?? '*')]
    .filter((element) => text === undefined || labels(element).includes(text))
    .findLast((element) => element.getClientRects().length > 0);
  if (!element) return null;

  element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const place = () => JSON.stringify(element.getBoundingClientRect());
  const before = place();
  for (let frame = 0; frame < 2; frame++) await new Promise(requestAnimationFrame);
  return place() === before ? element : null;
}

/**
 * The window's page, through WebDriver. A target is a CSS selector, or `{ text, css? }` for an
 * element with exactly that text, title, label or placeholder. Actions wait for their target.
 */
export class Page {
  /** `witness()` says what else than the page, such as its window, an action's failure had to do with. */
  static async attach(driverUrl, witness = async () => '') {
    const { sessionId } = await request('POST', `${driverUrl}/session`, {
      capabilities: { alwaysMatch: { unhandledPromptBehavior: 'ignore' } },
    });
    return new Page(`${driverUrl}/session/${sessionId}`, witness);
  }

  /** What the window's processes showed when the driver first lost the session; '' meanwhile. */
  #whyLost;

  constructor(sessionUrl, witness) {
    this.sessionUrl = sessionUrl;
    this.witness = witness;
  }

  /** Any WebDriver command, such as `send('POST', '/alert/accept')`. */
  async send(method, path, body = method === 'POST' ? {} : undefined) {
    try {
      return await request(method, this.sessionUrl + path, body);
    } catch (error) {
      // The driver drops the session when it loses the window, as when the application has ended;
      // every later command fails so too, and each says what was seen the first time.
      if (error.error === 'invalid session id') {
        if (this.#whyLost === undefined) {
          this.#whyLost = '';
          this.#whyLost = await this.witness();
        }
        if (this.#whyLost) error.message += `\n${this.#whyLost}`;
      }
      throw error;
    }
  }

  /** Calls a function, which may be asynchronous, in the page. It sees only its arguments. */
  run(script, ...args) {
    return this.send('POST', '/execute/sync', { script: `return (${script})(...arguments)`, args });
  }

  /** Runs a command as the page does, and throws its error text. */
  async invoke(command, args = {}) {
    const { value, failure } = await this.run(
      (...call) =>
        velmarHost.invoke(...call).then(
          (value) => ({ value }),
          (failure) => ({ failure }),
        ),
      command,
      args,
    );
    if (failure) throw new Error(failure);
    return value;
  }

  /** Records an event from now on. The function that it yields gives the payloads so far. */
  async record(event) {
    await this.run((name) => {
      const payloads = ((window.recorded ??= {})[name] = []);
      velmarHost.listen(name, (payload) => payloads.push(payload));
    }, event);
    return () => this.run((name) => window.recorded[name], event);
  }

  text() {
    return this.run(() => document.body.innerText);
  }

  waitForText(text) {
    return until(`the text "${text}"`, async () => (await this.text()).includes(text));
  }

  click(target) {
    return this.#act(target, '/click');
  }

  type(target, text) {
    return this.#act(target, '/value', { text });
  }

  press(keys) {
    return this.type(':focus', keys);
  }

  async screenshot(file) {
    await writeFile(file, await this.send('GET', '/screenshot'), 'base64');
  }

  /** Any other error may come after a part of the action, such as some keys, and is not retried. */
  async #act(target, action, body) {
    const query = typeof target === 'string' ? { css: target } : target;
    for (let attempt = 1; ; attempt++) {
      const element = await until(JSON.stringify(target), () => this.run(locate, query));
      try {
        return await this.send('POST', `/element/${Object.values(element)[0]}${action}`, body);
      } catch (error) {
        if (!FOUND_TOO_EARLY.has(error.error) || attempt === ATTEMPTS) {
          throw await this.#explain(error);
        }
      }
    }
  }

  /** Adds to an action's error the driver's whole answer, and the state of the page and its window. */
  async #explain(error) {
    const page = this.run(() => ({
      url: location.href,
      readyState: document.readyState,
      hasFocus: document.hasFocus(),
      visibility: document.visibilityState,
      activeElement: document.activeElement?.outerHTML.slice(0, 200),
    }));
    error.message += [
      '',
      `The driver answered: ${JSON.stringify(error.answer)}`,
      `The page: ${JSON.stringify(await settle(page))}`,
      await this.witness(),
    ].join('\n');
    return error;
  }
}
