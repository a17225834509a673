// Runs in the window's top frame before the page's own scripts, and gives them `velmarHost`.
(() => {
  'use strict';

  const secret = '{{secret}}';
  const core = window.webkit.messageHandlers.velmar;
  const listeners = new Map();

  function encode(value) {
    const bytes = value instanceof ArrayBuffer ? new Uint8Array(value) : value;
    return bytes instanceof Uint8Array ? `[${bytes.join()}]` : JSON.stringify(value, wellFormed);
  }

  // Half a surrogate pair, as left by cutting a text, is no valid JSON to the core.
  function wellFormed(_key, value) {
    return typeof value === 'string' ? value.toWellFormed() : value;
  }

  function encodeArguments(args) {
    const members = Object.entries(args)
      .filter(([, value]) => value !== undefined)
      .map(([key, value]) => `${JSON.stringify(key)}:${encode(value)}`);
    return `{${members.join()}}`;
  }

  // A large answer comes as the path to fetch it from, once; with `fetchable`, that path is given
  // for a worker to fetch and read, away from the page.
  async function answer(command, args, fetchable) {
    try {
      const text = await core.postMessage([secret, command, encodeArguments(args)]);
      if (!text.startsWith('/')) return fetchable ? { value: JSON.parse(text) } : JSON.parse(text);
      return fetchable ? { address: text } : await (await fetch(text)).json();
    } catch (error) {
      throw error.message;
    }
  }

  const invoke = (command, args = {}) => answer(command, args, false);
  const invokeFetchable = (command, args = {}) => answer(command, args, true);

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const listener = { handler };
    listeners.get(event).add(listener);
    return () => void listeners.get(event).delete(listener);
  }

  function deliver(event, payloadJson) {
    const payload = JSON.parse(payloadJson);
    for (const { handler } of [...(listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        reportError(error);
      }
    }
  }

  const deployment = Object.freeze({{deployment}});
  Object.defineProperty(window, 'velmarHost', {
    value: Object.freeze({ deployment, invoke, invokeFetchable, listen, deliver }),
  });
  addEventListener('DOMContentLoaded', () => invoke('page_loaded'));
})();
