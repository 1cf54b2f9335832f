// The design's live event stream. EventSource gives up for good when a connection is
// refused or answered with an error, so the stream is reopened here with a growing pause
// (1 s doubling to 30 s); every opening starts with a `snapshot` of the whole design, which
// is the refetch that catches up on whatever was missed while it was down.

export function follow(url, handlers, { Source = globalThis.EventSource, firstPause = 1000, maxPause = 30000 } = {}) {
  let source = null, timer = null, pause = firstPause, closed = false;
  const parse = (event) => {
    try { return JSON.parse(event.data); } catch (_) { return undefined; }
  };
  function open() {
    timer = null;
    if (closed) return;
    source = new Source(url);
    source.addEventListener('snapshot', (event) => {
      const design = parse(event);
      if (!design || typeof design !== 'object') return restart();
      pause = firstPause;
      handlers.onState('live');
      handlers.onSnapshot(design);
    });
    source.addEventListener('change', (event) => {
      const change = parse(event);
      if (!change || typeof change !== 'object') return restart();
      handlers.onChange(change);
    });
    source.addEventListener('deleted', () => {
      close();
      handlers.onDeleted();
    });
    source.onerror = () => restart();
  }
  // A broken stream or one that says something we cannot read: start over from a snapshot.
  function restart() {
    if (closed || timer) return;
    if (source) source.close();
    source = null;
    handlers.onState('reconnecting');
    timer = setTimeout(open, pause);
    pause = Math.min(maxPause, pause * 2);
  }
  function close() {
    closed = true;
    clearTimeout(timer);
    if (source) source.close();
  }
  open();
  return { close, restart };
}
