import { describe, expect, it } from "vitest";
import { createRequest, formFor, readKeys, updateRequest, type KeyFormValues } from "./keyForm";

const form = (patch: Partial<KeyFormValues> = {}): KeyFormValues => ({
  name: "laptop", groupId: "7", quota: "", expiresInDays: "", ipWhitelist: "", ...patch,
});

describe("the key form", () => {
  it("sends only what was filled in, trimmed", () => {
    expect(createRequest(form({ name: "  laptop  ", ipWhitelist: " 10.0.0.1 \n\n10.0.0.0/24, 10.0.0.2 " }))).toEqual({
      ok: true, request: { name: "laptop", ipWhitelist: ["10.0.0.1", "10.0.0.0/24", "10.0.0.2"], groupId: 7 },
    });
    expect(createRequest(form({ quota: "12.5", expiresInDays: "30" }))).toEqual({
      ok: true, request: { name: "laptop", ipWhitelist: [], groupId: 7, quota: 12.5, expiresInDays: 30 },
    });
  });

  // The limits the application holds too; refused here before any request is made.
  it.each([
    ["an empty name", { name: "   " }, "name", "nameRequired"],
    ["a name of 121 characters", { name: "键".repeat(121) }, "name", "nameTooLong"],
    ["no group", { groupId: "" }, "groupId", "groupRequired"],
    ["a negative quota", { quota: "-1" }, "quota", "quotaInvalid"],
    ["a quota that is no number", { quota: "lots" }, "quota", "quotaInvalid"],
    ["0 days", { expiresInDays: "0" }, "expiresInDays", "daysInvalid"],
    ["3651 days", { expiresInDays: "3651" }, "expiresInDays", "daysInvalid"],
    ["1.5 days", { expiresInDays: "1.5" }, "expiresInDays", "daysInvalid"],
    ["101 addresses", { ipWhitelist: Array.from({ length: 101 }, (_, i) => `10.0.0.${i}`).join("\n") }, "ipWhitelist", "tooManyIps"],
    ["an address with a control character", { ipWhitelist: "10.0.0.1\u0007" }, "ipWhitelist", "ipInvalid"],
  ])("refuses %s", (_what, patch, field, key) => {
    expect(createRequest(form(patch))).toMatchObject({ ok: false, problem: { field, key } });
  });

  it("accepts the edges: 120 characters, 100 addresses, 1 and 3650 days", () => {
    expect(createRequest(form({ name: "键".repeat(120) })).ok).toBe(true);
    expect(createRequest(form({ ipWhitelist: Array.from({ length: 100 }, (_, i) => `10.0.0.${i}`).join(",") })).ok).toBe(true);
    expect(createRequest(form({ expiresInDays: "1" })).ok).toBe(true);
    expect(createRequest(form({ expiresInDays: "3650" })).ok).toBe(true);
  });

  it("an update sends the group and the status word only when they changed", () => {
    const [key] = readKeys([{ id: 5, name: "laptop", status: "active", groupId: 7, ipWhitelist: ["1.1.1.1"] }]);
    const values = formFor(key, null);
    expect(values).toMatchObject({ name: "laptop", groupId: "7", ipWhitelist: "1.1.1.1" });
    expect(updateRequest(key, values, true)).toEqual({ ok: true, request: { name: "laptop", ipWhitelist: ["1.1.1.1"] } });
    expect(updateRequest(key, { ...values, groupId: "8" }, false)).toEqual({
      ok: true, request: { name: "laptop", ipWhitelist: ["1.1.1.1"], groupId: 8, status: "inactive" },
    });
  });

  it("reads the key list of odd shapes into what can be shown", () => {
    const keys = readKeys([
      { id: "3", name: "a", maskedKey: "sk-ab***wxyz", status: "inactive", group: { id: 1, name: "vip" }, deployable: true },
      { name: "no id" },
      "junk",
      { id: 4, name: 9, group: "vip", ipWhitelist: ["1.1.1.1", 2] },
    ]);
    expect(keys.map((k) => [k.id, k.name, k.group?.name ?? null, k.deployable])).toEqual([["3", "a", "vip", true], ["4", "", null, false]]);
    expect(keys[1].ipWhitelist).toEqual(["1.1.1.1"]);
    expect(readKeys({ items: [] })).toEqual([]);
  });
});
