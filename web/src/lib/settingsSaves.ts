// The order of the settings' automatic saves, and whether a re-read of the settings may
// replace the form's copy.
//
// Each save sends the whole settings object, so two saves in flight at once could land in
// either order and the older one would undo the newer. And a save's re-read can be answered
// from before a later change reached the program: taking it would put the switch the user
// just clicked back. Saves therefore run one after another, and a read is taken only when it
// began after the latest local change and no save is still running.

export class SettingsSaves {
  private tail: Promise<void> = Promise.resolve();
  private running = 0;
  // Local changes and queued saves: a read begun before either is out of date.
  private changes = 0;
  private readonly marks = new WeakMap<object, number>();

  /** Counts a change made to the form's copy; reads begun before it are out of date. */
  edited(): void {
    this.changes++;
  }

  /**
   * Runs `save` once every save queued before it has settled, whatever their outcome. It
   * counts as running from the moment it is queued.
   */
  enqueue<T>(save: () => Promise<T>): Promise<T> {
    this.running++;
    this.changes++;
    const result = this.tail.then(save).finally(() => {
      this.running--;
    });
    this.tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }

  /**
   * Reads through `read`, remembering whether the read overlapped a save or a local change:
   * the answer object is what `takes` is later asked about.
   */
  async read<T extends object>(read: () => Promise<T>): Promise<T> {
    // A read begun while a save runs may be answered from before that save's write.
    const mark = this.running > 0 ? -1 : this.changes;
    const answer = await read();
    this.marks.set(answer, mark);
    return answer;
  }

  /**
   * Whether `answer` may replace the form's copy: it came from a read that overlapped no
   * save, no change was made since that read began, and no save is queued now. An answer
   * this object did not read (a cache filled elsewhere) is taken.
   */
  takes(answer: object): boolean {
    const mark = this.marks.get(answer);
    if (mark === undefined) return true;
    return this.running === 0 && mark === this.changes;
  }
}
