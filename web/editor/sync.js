// Saving: every change goes to the engine's changes route, in order, batched, one request at
// a time. A change is kept until the engine has it: a request that fails on the way (no
// answer, a 5xx) is sent again with a growing pause; a batch the engine refuses (4xx) is
// retried one change at a time, so that only the change it refuses is dropped, and that
// one is reported.

export const LIMITS = { ops: 1000, bytes: 4 * 1024 * 1024 };  // the engine takes 1000 ops, 8 MiB

export function isRefusal(error) {
  const status = error && error.status;
  return Number.isInteger(status) && status >= 400 && status < 500 && status !== 408 && status !== 429;
}

export class Saver {
  // send(ops) -> Promise of the engine's answer {version, elements}; throws an Error with
  // .status for an HTTP error. onSaved(actions, answer), onRefused(action, error) and
  // onStatus() tell the editor.
  constructor({ send, onSaved = () => {}, onRefused = () => {}, onStatus = () => {}, delay = 150, limits = LIMITS, firstPause = 1000, maxPause = 30000 }) {
    Object.assign(this, { send, onSaved, onRefused, onStatus, delay, limits, firstPause, maxPause });
    this.actions = [];     // {ops, bytes, state: 'queued' | 'sending' | 'saved', version, tag}
    this.failures = 0;
    this.single = 0;       // how many next actions go one per request after a refusal
    this.error = null;     // the last failure, until a request succeeds
    this.retryAt = 0;
    this.timer = null;
    this.sending = false;
  }

  // One user action. Kept as one all-or-nothing batch when it fits the engine's limits,
  // else cut into the largest parts that do.
  push(ops, tag = null) {
    let part = [], bytes = 0;
    const flush = () => {
      if (part.length) this.actions.push({ ops: part, bytes, state: 'queued', version: 0, tag });
      part = []; bytes = 0;
    };
    for (const op of ops) {
      const size = JSON.stringify(op).length + 1;
      if (part.length && (part.length >= this.limits.ops || bytes + size > this.limits.bytes)) flush();
      part.push(op); bytes += size;
    }
    flush();
    this.schedule(this.error ? Math.max(0, this.retryAt - Date.now()) : this.delay);
    this.onStatus();
  }

  // The ops the engine's state (as the editor last heard it) does not hold yet, in order.
  pending() { return this.actions.map((action) => action.ops); }

  // The editor heard of the engine's state at `version`: saved batches up to it are in it.
  reached(version) {
    const before = this.actions.length;
    this.actions = this.actions.filter((action) => !(action.state === 'saved' && action.version <= version));
    return this.actions.length !== before;
  }

  get unsaved() { return this.actions.some((action) => action.state !== 'saved'); }

  get status() {
    if (this.error) return { state: 'error', error: this.error, retryAt: this.retryAt };
    return { state: this.unsaved ? 'saving' : 'saved' };
  }

  retryNow() {
    this.retryAt = 0;
    this.schedule(0);
  }

  // The page is going: changes still waiting are sent at once, beside one on its way.
  sendNow() {
    const waiting = this.actions.filter((action) => action.state === 'queued');
    if (!waiting.length || this.stopped) return;
    clearTimeout(this.timer);
    for (const action of waiting) action.state = 'sending';
    // Should the page stay after all (kept for the back button), the answer is taken as usual.
    this.send(waiting.flatMap((action) => action.ops)).then((answer) => {
      for (const action of waiting) { action.state = 'saved'; action.version = answer.version; }
      this.onSaved(waiting, answer);
      this.onStatus();
    }, () => {
      for (const action of waiting) action.state = 'queued';
      this.schedule(0);
    });
  }

  stop() {
    clearTimeout(this.timer);
    this.stopped = true;
  }

  schedule(wait) {
    if (this.stopped || this.sending) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.pump(), wait);
  }

  async pump() {
    this.timer = null;
    if (this.sending || this.stopped) return;
    const batch = [];
    let ops = 0, bytes = 0;
    for (const action of this.actions) {
      if (action.state !== 'queued') continue;
      if (batch.length && (this.single > 0 || ops + action.ops.length > this.limits.ops || bytes + action.bytes > this.limits.bytes)) break;
      batch.push(action); ops += action.ops.length; bytes += action.bytes;
    }
    if (!batch.length) return this.onStatus();
    for (const action of batch) action.state = 'sending';
    this.sending = true;
    this.onStatus();
    let pause = 0;
    try {
      const answer = await this.send(batch.flatMap((action) => action.ops));
      for (const action of batch) { action.state = 'saved'; action.version = answer.version; }
      this.failures = 0;
      this.error = null;
      if (this.single > 0) this.single -= 1;
      this.onSaved(batch, answer);
    } catch (error) {
      if (isRefusal(error) && batch.length > 1) {
        for (const action of batch) action.state = 'queued';
        this.single = batch.length;
      } else if (isRefusal(error)) {
        this.actions = this.actions.filter((action) => action !== batch[0]);
        if (this.single > 0) this.single -= 1;
        this.error = error;
        this.onRefused(batch[0], error);
      } else {
        for (const action of batch) action.state = 'queued';
        this.failures += 1;
        pause = Math.min(this.maxPause, this.firstPause * 2 ** (this.failures - 1));
        this.error = error;
        this.retryAt = Date.now() + pause;
      }
    } finally {
      this.sending = false;
    }
    this.onStatus();
    if (this.actions.some((action) => action.state === 'queued')) this.schedule(pause);
  }
}
