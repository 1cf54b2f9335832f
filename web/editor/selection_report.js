// What this view has selected, told to the engine so that an AI app can ask what the person
// picked (POST /api/designs/<id>/selection). The engine keeps a view's selection only while
// the view's live stream is open and forgets it when the stream ends, and lets one that is
// not told again expire: so it is sent a moment after the selection settles, again each
// time the stream reopens, and again every minute while something is selected.

export class SelectionReporter {
  // send(ids) -> Promise; a failure is left to the next change, reopening or refresh.
  constructor({ send, delay = 150, refresh = 60000 }) {
    Object.assign(this, { send, delay, refresh });
    this.seen = null;     // the selection last handed in (the editor makes a new Set per change)
    this.ids = [];
    this.sent = null;     // the ids last sent, joined
    this.timer = null;
    this.refresher = null;
    this.stopped = false;
  }

  // The editor's selection now (a Set or an array of ids).
  changed(selection) {
    if (this.stopped || selection === this.seen) return;
    this.seen = selection;
    this.ids = [...selection];
    if (this.ids.join('\n') === this.sent) return;
    this.schedule(this.delay);
  }

  // The live stream has (re)opened: the engine holds nothing of this view yet.
  resend() {
    this.sent = null;
    if (this.ids.length) this.schedule(0);
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    clearInterval(this.refresher);
  }

  schedule(wait) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), wait);
  }

  flush() {
    this.timer = null;
    if (this.stopped) return;
    const ids = this.ids;
    this.sent = ids.join('\n');
    clearInterval(this.refresher);
    this.refresher = ids.length ? setInterval(() => this.resend(), this.refresh) : null;
    Promise.resolve().then(() => this.send(ids)).catch(() => {
      // Told again at the next change or reopening, or by the refresh.
      if (this.sent === ids.join('\n')) this.sent = null;
    });
  }
}
