// Runs in every page of the browser panel, and answers the commands of src/browser/bridge.h.
// The page shares this world and can forge answers about itself, but can reach nothing else by it.
(() => {
  if (window.__velmar_bridge_loaded) return;
  window.__velmar_bridge_loaded = true;
  window.__velmar_elements = null;

  const MAX_TEXT_LENGTH = 32000;
  const MAX_QUERY_RESULTS = 50;
  const MAX_OBSERVE_ELEMENTS = 200;
  const MAX_OBSERVE_DEPTH = 8;
  const MAX_ENCODED_ANSWER = 65000;
  const DEFAULT_SCROLL = 500;
  const DEFAULT_WAIT_MS = 10000;
  const WAIT_INTERVAL_MS = 200;

  const words = (text) => new Set(text.split(' '));
  const SKIP_TAGS = words('SCRIPT STYLE NOSCRIPT BR HR WBR META LINK');
  const INTERACTIVE_TAGS = words('A BUTTON INPUT SELECT TEXTAREA DETAILS SUMMARY');
  const FIELD_TAGS = words('INPUT TEXTAREA SELECT');
  const HEADING_TAGS = words('H1 H2 H3 H4 H5 H6');
  /** Those without a role; the others are numbered. */
  const STRUCTURAL_TAGS = words('FIELDSET LEGEND DL DT DD FIGURE FIGCAPTION');
  const TAGS_NAMED_AS_ROLE = words(
    'BUTTON SELECT TEXTAREA NAV MAIN HEADER FOOTER SECTION ARTICLE FORM TABLE THEAD TBODY DIALOG DETAILS SUMMARY',
  );
  const OTHER_ROLES = {
    IMG: 'image',
    TR: 'row',
    TH: 'columnheader',
    TD: 'cell',
    UL: 'list',
    OL: 'list',
    LI: 'listitem',
  };

  // An answer by navigation would cancel the one that a click has just begun.
  const core = window.webkit.messageHandlers.velmarPanel;

  /** A failure whose text is complete, unlike an exception of the page. */
  class Refusal extends Error {}

  const messageOf = (error) => String(error?.message ?? error);

  /** At most `max` units, and never half of a surrogate pair. */
  const cut = (text, max) => text.slice(0, text.codePointAt(max - 1) > 0xffff ? max - 1 : max);

  const truncate = (text, max, marker = '... [truncated]') =>
    text.length > max ? cut(text, max) + marker : text;

  /** A lone surrogate would make the whole text unreadable to the core. */
  const toJson = (value) =>
    JSON.stringify(value, (_, held) => (typeof held === 'string' ? held.toWellFormed() : held));

  function sendResult(id, success, data, error, { whole = false } = {}) {
    const payload = (data) => toJson({ id, success, data, error: error || null });
    const text = payload(data);
    const fits = whole || encodeURIComponent(text).length <= MAX_ENCODED_ANSWER;
    core.postMessage(fits ? text : payload(truncate(toJson(data), MAX_TEXT_LENGTH)));
  }

  // Describing elements

  const tagOf = (element) => element.tagName.toUpperCase();
  const renderedText = (element) => (element?.innerText || element?.textContent || '').trim();

  const directText = (element) =>
    Array.from(element.childNodes)
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.data)
      .join('')
      .trim();

  /** What the user types as a password must not reach the model. */
  const shownValue = (element) => (element.type === 'password' ? '' : String(element.value ?? ''));

  function getRole(element) {
    const tag = tagOf(element);
    if (element.getAttribute('role')) return element.getAttribute('role');
    if (tag === 'A') return element.getAttribute('href') ? 'link' : 'text';
    if (tag === 'INPUT') {
      const { type } = element;
      if (type === 'submit' || type === 'button') return 'button';
      return type === 'checkbox' || type === 'radio' ? type : `input[${type}]`;
    }
    if (HEADING_TAGS.has(tag)) return `heading(${tag[1]})`;
    return TAGS_NAMED_AS_ROLE.has(tag) ? tag.toLowerCase() : OTHER_ROLES[tag];
  }

  function getAttributes(element) {
    const tag = tagOf(element);
    const attribute = (name) => element.getAttribute(name) ?? '';
    const quoted = (prefix, text, max) => (text ? ` ${prefix}"${truncate(text, max)}"` : '');
    const flag = (property) => (element[property] === true ? ` [${property.toLowerCase()}]` : '');
    const showsText = INTERACTIVE_TAGS.has(tag) || HEADING_TAGS.has(tag);
    return [
      quoted('', attribute('aria-label') || (showsText && directText(element)), 80),
      tag === 'A' && attribute('href') && ` href=${truncate(attribute('href'), 60)}`,
      quoted('placeholder=', attribute('placeholder'), 40),
      FIELD_TAGS.has(tag) && quoted('value=', shownValue(element), 40),
      ...['disabled', 'checked', 'selected', 'readOnly'].map(flag),
      tag === 'SELECT' && quoted('selected=', element.selectedOptions[0]?.text, 40),
      tag === 'IMG' &&
        (quoted('alt=', attribute('alt'), 60) || ` src=${truncate(attribute('src'), 60)}`),
    ]
      .filter(Boolean)
      .join('');
  }

  function isSkipped(element) {
    if (SKIP_TAGS.has(tagOf(element)) || element instanceof SVGElement) return true;
    if (element.offsetWidth === 0 && element.offsetHeight === 0) return true;
    const { display, visibility } = getComputedStyle(element);
    return display === 'none' || visibility === 'hidden';
  }

  const isInteractive = (element) =>
    INTERACTIVE_TAGS.has(tagOf(element)) ||
    element.getAttribute('contenteditable') === 'true' ||
    element.hasAttribute('tabindex');

  function buildAccessibilityTree(maxDepth, maxElements) {
    const elements = [];
    let tree = '';
    const numbered = (element, label) => `[${elements.push(element) - 1}] ${label}\n`;

    /** Writes the element's line, if it has one, and yields the indentation of its children. */
    function describe(element, indent) {
      const role = getRole(element);
      const name = element.tagName.toLowerCase();
      if (role || isInteractive(element)) {
        tree += indent + numbered(element, (role || name) + getAttributes(element));
      } else if (STRUCTURAL_TAGS.has(tagOf(element))) {
        tree += `${indent}${name}\n`;
      } else {
        const text = directText(element);
        if (text.length > 2) tree += indent + numbered(element, `text "${truncate(text, 80)}"`);
        return indent;
      }
      return `${indent}  `;
    }

    function walk(parent, depth, indent) {
      if (depth > maxDepth) return;
      for (let child = parent.firstElementChild; child; child = child.nextElementSibling) {
        if (elements.length >= maxElements) return;
        if (!isSkipped(child)) walk(child, depth + 1, describe(child, indent));
      }
    }

    if (document.body) walk(document.body, 0, '');
    return { tree, elements };
  }

  function describeMatch(element) {
    const box = element.getBoundingClientRect();
    const stated = (text) => (typeof text === 'string' && text) || undefined;
    return {
      tag: element.tagName.toLowerCase(),
      text: truncate(renderedText(element), 200, '...'),
      id: stated(element.getAttribute('id')),
      classes: stated(Array.from(element.classList).slice(0, 5).join(' ')),
      href: stated(element.href),
      type: stated(element.type),
      value: stated(cut(shownValue(element), 100)),
      visible: isInView(element),
      position: { x: Math.round(box.left), y: Math.round(box.top) },
    };
  }

  function isInView(element) {
    const { width, height, top, bottom } = element.getBoundingClientRect();
    return width > 0 && height > 0 && top < window.innerHeight && bottom > 0;
  }

  // Finding the element that is meant

  function resolveTarget({ ref, selector }) {
    if (typeof ref === 'number') {
      if (!window.__velmar_elements) throw new Refusal('No element map. Run observe first.');
      const element = window.__velmar_elements[ref];
      if (!element) throw new Refusal(`Invalid ref: ${ref}. Run observe to refresh.`);
      if (element.isConnected) return element;
      throw new Refusal(`Ref ${ref} is stale (element removed from DOM). Run observe to refresh.`);
    }
    if (typeof selector !== 'string' || !selector) {
      throw new Refusal('Either ref or selector required');
    }
    const element = document.querySelector(selector);
    if (!element) throw new Refusal(`Element not found: ${selector}`);
    return element;
  }

  const targetOr = (args, fallback) =>
    args.ref !== undefined || args.selector ? resolveTarget(args) : fallback;

  const targetName = ({ ref, selector }) => (typeof ref === 'number' ? `ref:${ref}` : selector);

  function revealTarget(args) {
    const element = resolveTarget(args);
    element.scrollIntoView({ block: 'center', behavior: 'instant' });
    return element;
  }

  // Actions

  function click(args) {
    revealTarget(args).click();
    return { clicked: targetName(args) };
  }

  function type(args) {
    if (args.text == null) throw new Refusal("type action requires 'text' parameter");
    const element = revealTarget(args);
    element.focus();

    // Frameworks replace the element's own property, and notice only a change made past it.
    const kind = tagOf(element) === 'TEXTAREA' ? HTMLTextAreaElement : HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(kind.prototype, 'value')?.set;
    const setValue = (value) => (setter ? setter.call(element, value) : (element.value = value));
    if (args.clear !== false) setValue('');
    setValue(args.clear === false ? element.value + args.text : args.text);
    for (const name of ['input', 'change']) {
      element.dispatchEvent(new Event(name, { bubbles: true }));
    }
    return { typed: targetName(args), text: args.text };
  }

  const readText = (args) => truncate(renderedText(targetOr(args, document.body)), MAX_TEXT_LENGTH);

  function scroll(args) {
    const target = targetOr(args, document.scrollingElement ?? document.documentElement);
    const { direction } = args;
    const amount = args.amount || DEFAULT_SCROLL;
    const behavior = 'instant';
    if (direction === 'up') target.scrollBy({ top: -amount, behavior });
    else if (direction === 'down') target.scrollBy({ top: amount, behavior });
    else if (direction === 'top') target.scrollTo({ top: 0, behavior });
    else if (direction === 'bottom') target.scrollTo({ top: target.scrollHeight, behavior });
    else throw new Refusal(`Invalid direction: ${direction}`);
    return { scrolled: direction, amount };
  }

  function evaluate({ code }) {
    if (code == null) throw new Refusal("eval action requires 'code' parameter");
    return String((0, eval)(code));
  }

  const place = () => ({ url: location.href, title: document.title });

  function observe(args) {
    const { tree, elements } = buildAccessibilityTree(
      args.max_depth || MAX_OBSERVE_DEPTH,
      args.max_elements || MAX_OBSERVE_ELEMENTS,
    );
    window.__velmar_elements = elements;
    return { tree: truncate(tree, MAX_TEXT_LENGTH), elementCount: elements.length, ...place() };
  }

  function query(args) {
    const selector = args.selector || '*';
    const limit = Math.min(args.max_results || MAX_QUERY_RESULTS, MAX_QUERY_RESULTS);
    const elements = [];
    for (const element of document.querySelectorAll(selector)) {
      if (!(elements.length < limit)) break;
      if (selector !== '*' || isInView(element)) elements.push(describeMatch(element));
    }
    return { count: elements.length, elements };
  }

  const STEPS = new Map([
    ['click', click],
    ['type', type],
    ['read', (step) => ({ text: readText(step) })],
    ['scroll', (step) => ({ scrolled: scroll(step).scrolled })],
    ['eval', (step) => ({ result: evaluate(step) })],
  ]);

  function execSync(action, step) {
    if (STEPS.has(action)) return STEPS.get(action)(step);
    throw new Refusal(
      `Unsupported batch action: ${action}. Only click, type, read, scroll, eval are supported in batch.`,
    );
  }

  function batch({ steps, continue_on_error: goesOn }) {
    if (!Array.isArray(steps) || !steps.length) throw new Refusal('batch requires steps array');
    const results = [];
    for (const [step, args] of steps.entries()) {
      try {
        results.push({ step, success: true, data: execSync(args?.action, args) });
      } catch (error) {
        results.push({ step, success: false, error: messageOf(error) });
        if (goesOn !== true) break;
      }
    }
    return { results, completed: results.length, total: steps.length };
  }

  // Commands

  function wait({ selector, timeout_ms: timeout }, id) {
    let elapsed = 0;
    const look = () => {
      if (document.querySelector(selector)) return sendResult(id, true, { found: selector });
      elapsed += WAIT_INTERVAL_MS;
      if (elapsed < (timeout || DEFAULT_WAIT_MS)) return setTimeout(look, WAIT_INTERVAL_MS);
      sendResult(id, false, null, `Timeout waiting for: ${selector}`);
    };
    look();
  }

  /** A command that answers at once. `failure` stands before the text of an exception. */
  const immediate = (action, failure, delivery) => (args, id) => {
    try {
      sendResult(id, true, action(args), null, delivery);
    } catch (error) {
      const text = error instanceof Refusal ? error.message : `${failure}: ${messageOf(error)}`;
      sendResult(id, false, null, truncate(text, MAX_TEXT_LENGTH));
    }
  };

  const read = (args) => ({ text: readText(args), ...place() });
  const evaluateAndCut = (args) => ({ result: truncate(evaluate(args), MAX_TEXT_LENGTH) });

  const COMMANDS = new Map([
    ['observe', immediate(observe, 'Observe failed', { whole: true })],
    ['click', immediate(click, 'Click failed')],
    ['type', immediate(type, 'Type failed')],
    ['read', immediate(read, 'Read failed')],
    ['query', immediate(query, 'Query failed')],
    ['scroll', immediate(scroll, 'Scroll failed')],
    ['eval', immediate(evaluateAndCut, 'Eval error')],
    ['batch', immediate(batch, 'Batch failed')],
    ['wait', wait],
    ['get_url', (_, id) => sendResult(id, true, { url: location.href })],
    ['get_title', (_, id) => sendResult(id, true, { title: document.title })],
  ]);

  window.__velmar_dispatch = (command, args, id) => {
    try {
      if (COMMANDS.has(command)) COMMANDS.get(command)(args, id);
      else sendResult(id, false, null, `Unknown command: ${command}`);
    } catch (error) {
      sendResult(id, false, null, `Dispatch error: ${messageOf(error)}`);
    }
  };
})();
