// Undo and redo. An entry holds the ops a change applied and the ops that undo it. Undoing
// applies the undo ops to the design as it is *now* (another window may have changed it
// since) and keeps what that application says would undo them as the redo entry, so redo
// is always computed against the state it redoes.
//
// `apply(ops)` is the editor's commit: it applies ops to the current design, sends them, and
// returns {applied, inverse} (ops on elements that are gone are skipped), or null.

export class History {
  constructor(limit = 500) {
    this.limit = limit;
    this.done = [];
    this.undone = [];
  }

  record(ops, inverse) {
    if (!ops.length) return null;
    const entry = { ops, inverse };
    this.done.push(entry);
    if (this.done.length > this.limit) this.done.shift();
    this.undone = [];
    return entry;
  }

  get canUndo() { return this.done.length > 0; }
  get canRedo() { return this.undone.length > 0; }

  undo(apply) { return this.step(this.done, this.undone, apply); }
  redo(apply) { return this.step(this.undone, this.done, apply); }

  // An entry the engine refused never happened: it is neither undone nor redone.
  forget(entry) {
    this.done = this.done.filter((e) => e !== entry);
    this.undone = this.undone.filter((e) => e !== entry);
  }

  step(from, to, apply) {
    // An entry whose every op now misses (its elements were removed elsewhere) is passed over.
    while (from.length) {
      const entry = from.pop();
      const result = apply(entry.inverse);
      if (result && result.applied.length) {
        const back = { ops: result.applied, inverse: result.inverse };
        to.push(back);
        return back;
      }
    }
    return null;
  }
}
