// Runs inside an HTML preview, whose only way out is a message to the window.
{
  const reportHeight = () =>
    parent.postMessage(
      { type: 'velmar-iframe-height', height: document.documentElement.scrollHeight },
      '*',
    );
  addEventListener('load', reportHeight);
  new ResizeObserver(reportHeight).observe(document.body);

  // A preview is drawn again whenever its chat is, so a submit that comes without a click or a key
  // of the person looking at it would start a run each time. The window judges it again, since any
  // script in here can post the message itself.
  const ACTIVATION_MS = 5000;
  let lastInput = -Infinity;
  for (const name of ['pointerdown', 'keydown'])
    addEventListener(name, (event) => event.isTrusted && (lastInput = performance.now()), true);
  const isActivated = () =>
    navigator.userActivation
      ? navigator.userActivation.isActive
      : performance.now() - lastInput < ACTIVATION_MS;

  window.velmar = {
    submit(data) {
      if (!isActivated()) return;
      const text = typeof data === 'object' ? JSON.stringify(data) : String(data);
      parent.postMessage({ type: 'velmar-iframe-submit', data: text }, '*');
    },
  };
}
