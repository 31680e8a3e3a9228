import { describe, expect, it } from "vitest";
import { pendingLinkReader } from "./pendingLinks";

type Entry = { id: number };

// A backend slot holding the latest link until its number is acknowledged; `gate` holds a
// peek open so announcements can arrive during a pass.
function slot() {
  const state = { entry: null as Entry | null, shown: [] as number[], acked: [] as number[], peeks: 0 };
  let hold: Promise<void> | null = null;
  const io = {
    peek: async () => {
      state.peeks += 1;
      const entry = state.entry; // what the backend answered; the answer may arrive late
      const held = hold;
      hold = null;
      if (held) await held;
      return entry;
    },
    ack: async (id: number) => {
      state.acked.push(id);
      if (state.entry?.id === id) state.entry = null;
    },
    show: (e: Entry) => void state.shown.push(e.id),
  };
  const gate = () => {
    let open!: () => void;
    hold = new Promise<void>((r) => (open = r));
    return open;
  };
  return { state, io, gate };
}

describe("the pending-link reader", () => {
  it("shows a link announced while the mount's read runs once, then a newer one", async () => {
    const { state, io, gate } = slot();
    const read = pendingLinkReader(io);
    state.entry = { id: 1 };
    const open = gate();
    const mount = read(); // the page's first read, held at its peek
    await read(); // the announcement of the same link arrives meanwhile
    open();
    await mount;
    expect(state.shown).toEqual([1]);
    expect(state.acked).toEqual([1]);
    expect(state.peeks).toBe(2); // the announcement made the pass run once more

    state.entry = { id: 2 };
    await read();
    await read();
    expect(state.shown).toEqual([1, 2]);
  });

  it("acknowledges without showing again a link it has shown", async () => {
    const { state, io } = slot();
    const read = pendingLinkReader(io);
    state.entry = { id: 7 };
    await read();
    state.entry = { id: 7 }; // an acknowledgement that did not reach the backend
    await read();
    expect(state.shown).toEqual([7]);
    expect(state.acked).toEqual([7, 7]);
  });

  it("reports a failed read and reads again on the next announcement", async () => {
    const errors: unknown[] = [];
    let fail = true;
    const shown: number[] = [];
    const read = pendingLinkReader<Entry>({
      peek: async () => { if (fail) throw new Error("offline"); return { id: 3 }; },
      ack: async () => undefined,
      show: (e) => void shown.push(e.id),
      onError: (e) => errors.push(e),
    });
    await read();
    fail = false;
    await read();
    expect(errors).toHaveLength(1);
    expect(shown).toEqual([3]);
  });
});
