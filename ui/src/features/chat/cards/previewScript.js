// Runs inside an HTML preview, whose only way out is a message to the window.
{
  const reportHeight = () =>
    parent.postMessage(
      { type: 'velmar-iframe-height', height: document.documentElement.scrollHeight },
      '*',
    );
  addEventListener('load', reportHeight);
  new ResizeObserver(reportHeight).observe(document.body);

  window.velmar = {
    submit(data) {
      const text = typeof data === 'object' ? JSON.stringify(data) : String(data);
      parent.postMessage({ type: 'velmar-iframe-submit', data: text }, '*');
    },
  };
}
