// The accounts centre's logic apart from its markup: who uses an account, what a started
// sign-in opens or copies, and which device codes are given up.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Provider } from "../lib/api/providers";
import { accountUsers, removalGroups, removalLists, usersByApp } from "./accountUsers";
import type { ManagedAuthAccount } from "./managedAccounts";
import { announceSignIn } from "./openBrowserPreference";
import { SignInFlow, type DeviceCodeReply } from "./signInFlow";
import { ACCOUNT_SECTIONS, scrollVendor, type AccountSectionContext } from "./accountSections";
import type { AppId } from "../lib/apps";

describe("sections of the centre", () => {
  const shown = (hidden: AppId[], macos: boolean) => {
    const ctx = { hiddenApps: new Set(hidden), macos } as unknown as AccountSectionContext;
    return ACCOUNT_SECTIONS.filter((s) => s.shown?.(ctx) ?? true).map((s) => s.vendor);
  };
  it.each([
    ["macOS, nothing hidden", [], true, ["claude_official", "github_copilot", "codex_oauth", "xai_oauth", "kimi_oauth", "dsh_account", "agy_oauth"]],
    ["Linux or Windows: no Antigravity", [], false, ["claude_official", "github_copilot", "codex_oauth", "xai_oauth", "kimi_oauth", "dsh_account"]],
    ["hidden apps drop their sections, Claude's stays", ["claude", "copilot", "kimi", "agy"], true, ["claude_official", "codex_oauth", "xai_oauth", "dsh_account"]],
  ] as [string, AppId[], boolean, string[]][])("%s", (_name, hidden, macos, expected) => expect(shown(hidden, macos)).toEqual(expected));

  it("scrolls to a known vendor, and to xAI for anything else", () => {
    expect(scrollVendor("dsh_account")).toBe("dsh_account");
    expect(scrollVendor("kimi_oauth")).toBe("kimi_oauth");
    for (const other of ["", null, undefined, "gemini_oauth"]) expect(scrollVendor(other)).toBe("xai_oauth");
  });
});

const provider = (id: string, over: Partial<Provider> = {}): Provider => ({ id, name: id, ...over });
const bound = (authProvider: string, accountId: string) => ({ authBinding: { source: "managed_account", authProvider, accountId } });

describe("users of an account", () => {
  const lists = {
    claude: {
      a: provider("a", { meta: bound("github_copilot", "42") }),
      b: provider("b", { meta: { githubAccountId: "42" } }),
      c: provider("c", { settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.githubcopilot.com" } } }),
      d: provider("d", { meta: { providerType: "codex_oauth" } }),
      e: provider("e", { meta: bound("github_copilot", "7") }),
      f: provider("f", { settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://chatgpt.com/backend-api/codex" } } }),
      // Another Copilot host than the API's own is not the Copilot API.
      n: provider("n", { settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.business.githubcopilot.com" } } }),
    },
    codex: {
      g: provider("g", { meta: bound("codex_oauth", "ws-1") }),
      h: provider("h", { meta: { providerType: "codex_oauth" } }),
      i: provider("i", { category: "official", meta: { providerType: "codex_oauth" } }),
      j: provider("j", { settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://chatgpt.com/backend-api/codex" } } }),
    },
    copilot: { k: provider("k", { meta: { providerType: "github_copilot" } }), l: provider("l", { meta: bound("github_copilot", "42") }) },
    gemini: { m: provider("m", { meta: bound("github_copilot", "42") }) },
  };
  const ids = (vendor: "github_copilot" | "codex_oauth", account: string, isDefault: boolean) =>
    accountUsers(lists, vendor, account, isDefault).map((u) => `${u.id}${u.bound ? "" : "~"}`);

  it.each([
    // Bound (also through the older Copilot field), then the default's followers: by type or
    // by a Claude base URL on the vendor's API; never Copilot's own or Codex's official login,
    // never a Codex base URL, never an app that cannot use the account.
    ["github_copilot", "42", true, ["a", "b", "c~", "l"]],
    ["github_copilot", "42", false, ["a", "b", "l"]],
    ["github_copilot", "7", false, ["e"]],
    ["codex_oauth", "ws-1", true, ["d~", "f~", "g", "h~"]],
    ["codex_oauth", "ws-2", false, []],
  ] as const)("%s account %s (default %s)", (vendor, account, isDefault, expected) =>
    expect(ids(vendor, account, isDefault)).toEqual(expected));

  it("deleting the only account stops every user; with another left the default's followers move", () => {
    const users = accountUsers(lists, "github_copilot", "42", true);
    const names = (list: { id: string }[]) => list.map((u) => u.id);
    const alone = removalGroups(users, false);
    expect([names(alone.stopping), names(alone.moving)]).toEqual([["a", "b", "c", "l"], []]);
    const shared = removalGroups(users, true);
    expect([names(shared.stopping), names(shared.moving)]).toEqual([["a", "b", "l"], ["c"]]);
  });

  it("deleting every account stops each provider using any of them, listed once; one account keeps the default's followers apart", () => {
    const account = (id: string, isDefault: boolean) => ({ id, login: id, is_default: isDefault }) as ManagedAuthAccount;
    const both = [account("42", true), account("7", false)];
    const all = removalLists({ vendor: "github_copilot", all: both }, lists, both);
    expect([all.stopping.map((u) => u.id), all.moving]).toEqual([["a", "b", "c", "l", "e"], []]);
    expect(usersByApp(all.users, (app) => app)).toEqual(["claude: a, b, c, e", "copilot: l"]);
    const one = removalLists({ vendor: "github_copilot", account: both[0] }, lists, both);
    expect([one.stopping.map((u) => u.id), one.moving.map((u) => u.id)]).toEqual([["a", "b", "l"], ["c"]]);
    const last = removalLists({ vendor: "github_copilot", account: both[0] }, lists, [both[0]]);
    expect([last.stopping.map((u) => u.id), last.moving]).toEqual([["a", "b", "c", "l"], []]);
  });

  it("groups the names by app in the list's order", () => {
    const users = accountUsers(lists, "github_copilot", "42", true);
    expect(usersByApp(users, (app) => app.toUpperCase())).toEqual(["CLAUDE: a, b, c", "COPILOT: l"]);
  });
});

describe("what a started sign-in opens or copies", () => {
  const reply = (over: Partial<DeviceCodeReply> = {}): DeviceCodeReply => ({
    device_code: "dc", user_code: "AB-12", verification_uri: "https://example.test/device", interval: 5, expires_in: 900, ...over,
  });
  // `fail`: the action that fails, the opener or the clipboard.
  const run = async (r: DeviceCodeReply, openBrowser: boolean, fail: "open" | "copy" | false = false) => {
    const done: string[] = [];
    const act = {
      open: async (url: string) => {
        done.push(`open ${url}`);
        if (fail === "open") throw new Error("no browser");
      },
      copy: async (text: string) => {
        done.push(`copy ${text}`);
        if (fail === "copy") throw new Error("no clipboard");
      },
      linkCopied: () => done.push("toast"),
      log: (what: string) => done.push(`log ${what}`),
      openFailed: () => done.push("open failed"),
    };
    const opened = await announceSignIn(r, openBrowser, act);
    return { opened, done };
  };

  it.each([
    ["opens the page, then copies the code", reply(), true, false, ["open https://example.test/device", "copy AB-12"]],
    ["copies only the link with the preference off", reply(), false, false, ["copy https://example.test/device", "toast"]],
    ["copies the code of a page the application opened", reply({ browser_opened: true }), false, false, ["copy AB-12"]],
    ["opens a page without a code and copies nothing", reply({ user_code: "" }), true, false, ["open https://example.test/device"]],
    ["reports a page that would not open", reply(), true, "open", ["open https://example.test/device", "log open the sign-in page", "open failed", "copy AB-12"]],
    // A link the clipboard refused is not announced as copied.
    ["logs a link that would not copy, without saying it was copied", reply(), false, "copy", ["copy https://example.test/device", "log copy the sign-in link"]],
  ] as const)("%s", async (_name, r, openBrowser, fail, expected) => expect((await run(r, openBrowser, fail)).done).toEqual(expected));
});

describe("device codes given up", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const reply = (device_code: string): DeviceCodeReply => ({
    device_code, user_code: "", verification_uri: "https://example.test/", interval: 5, expires_in: 60,
  });

  it("cancels on leaving, on a failure and at expiry, never after a success", async () => {
    const cancel = vi.fn();
    const poll = vi.fn().mockResolvedValue(null);
    let now = 0;
    const flow = new SignInFlow({ start: async () => reply("one"), poll, cancel, onChange: () => {}, now: () => now });
    await flow.start();
    flow.stop();
    expect(cancel.mock.calls).toEqual([["one"]]);

    poll.mockRejectedValueOnce(new Error("access_denied"));
    const failing = new SignInFlow({ start: async () => reply("two"), poll, cancel, onChange: () => {}, now: () => now });
    await failing.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(cancel.mock.calls.at(-1)).toEqual(["two"]);

    const expiring = new SignInFlow({ start: async () => reply("three"), poll, cancel, onChange: () => {}, now: () => now });
    await expiring.start();
    now = 61_000;
    await vi.advanceTimersByTimeAsync(1500);
    expect(cancel.mock.calls.at(-1)).toEqual(["three"]);

    poll.mockResolvedValueOnce({ id: "acct" });
    const succeeding = new SignInFlow({ start: async () => reply("four"), poll, cancel, onChange: () => {}, now: () => now = 0 });
    await succeeding.start();
    await vi.advanceTimersByTimeAsync(0);
    succeeding.stop();
    expect(cancel.mock.calls.flat()).not.toContain("four");
  });

  it("ends at expiry by its own timer when the next poll is further away", async () => {
    const cancel = vi.fn();
    const states: string[] = [];
    const poll = vi.fn().mockResolvedValue(null);
    const flow = new SignInFlow({
      start: async () => ({ ...reply("slow"), user_code: "AB", interval: 10, expires_in: 5 }), poll, cancel,
      onChange: (s) => states.push(s.kind === "error" && s.expired ? "expired" : s.kind),
    });
    await flow.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toBe("expired");
    expect(cancel.mock.calls).toEqual([["slow"]]);
  });

  it("cancels at once the code of an attempt that was replaced before its reply came", async () => {
    const cancel = vi.fn();
    let release: (r: DeviceCodeReply) => void = () => {};
    const starts = [new Promise<DeviceCodeReply>((r) => (release = r)), Promise.resolve(reply("second"))];
    const flow = new SignInFlow({ start: () => starts.shift()!, poll: async () => null, cancel, onChange: () => {} });
    const first = flow.start();
    await flow.start();
    release(reply("first"));
    await first;
    expect(cancel.mock.calls).toEqual([["first"]]);
  });
});
