import { describe, expect, it } from "vitest";
import { orderedDelivery } from "./sessionStream";

describe("ordered channel delivery", () => {
  it("holds numbered messages until their turn and drops repeats", () => {
    const got: unknown[] = [];
    const push = orderedDelivery((m) => got.push(m));
    push({ index: 1, message: "b" });
    push({ index: 2, message: "c" });
    expect(got).toEqual([]);
    push({ index: 0, message: "a" });
    push({ index: 1, message: "again" });
    expect(got).toEqual(["a", "b", "c"]);
  });

  it("hands on unnumbered messages as they come", () => {
    const got: unknown[] = [];
    const push = orderedDelivery((m) => got.push(m));
    push({ type: "header", total: 0 });
    push({ type: "done", payloadBytes: 0 });
    expect(got).toEqual([{ type: "header", total: 0 }, { type: "done", payloadBytes: 0 }]);
  });
});
