// The Kimi Code, DeepSeek Harness and Antigravity sections rendered standalone from a filled
// status cache, in English and Chinese, and their sign-in flows driven with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next, { type i18n } from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { AgySection, isMacPlatform } from "./AgySection";
import { DshSection, dshWalletText } from "./DshSection";
import { KimiProgress, KimiRegionChooser, KimiSection, kimiRowChoices } from "./KimiSection";
import { dshStatusKey, kimiStatusKey, type DshAccountStatus, type KimiAccountsStatus } from "./kimiDshApi";
import { DSH_POLL_MS, DshSignInFlow, KimiSignInFlow, type DshFlowState, type KimiFlowState } from "./kimiDshFlows";

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
});
afterEach(() => {
  client.clear();
  vi.useRealTimers();
});

async function text(node: React.ReactNode, lng: "en" | "zh" = "en"): Promise<string> {
  const inst: i18n = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  const html = renderToStaticMarkup(
    <QueryClientProvider client={client}><I18nextProvider i18n={inst}>{node}</I18nextProvider></QueryClientProvider>,
  );
  return html.replace(/<[^>]+>/g, " ").replace(/&#x27;/g, "'").replace(/&amp;/g, "&").replace(/\s+/g, " ").trim();
}

const kimiStatus: KimiAccountsStatus = {
  accounts: [
    { id: "managed:kimi-code", name: "Kimi Official · Alice", nickname: "Alice", avatarUrl: null, primary: true,
      authenticated: true, region: "mainland-cn", expiresAt: 1_800_000_000, error: null },
    { id: "kimi-code-tandro-1", name: "Kimi Official (1)", nickname: null, avatarUrl: null, primary: false,
      authenticated: false, region: "global", expiresAt: null, error: null },
    { id: "broken", name: "Kimi Official (b)", nickname: null, avatarUrl: null, primary: false,
      authenticated: false, region: "mainland-cn", expiresAt: null, error: "Invalid Kimi Code credentials; sign in again" },
  ],
  currentAccountId: "managed:kimi-code",
  primaryHidden: false,
};

describe("Kimi Code section", () => {
  it("lists the accounts with region, the one in use and what each needs", async () => {
    client.setQueryData(kimiStatusKey, kimiStatus);
    const page = await text(<KimiSection />);
    // The region is asked once "Add account" is pressed, not in the header.
    expect(page).toContain("Kimi Code ? Add account");
    expect(page).not.toContain("Region");
    // The nickname names an account; Kimi Code's own sign-in says so.
    expect(page).toContain("Alice In use Mainland China · Kimi Code's own sign-in");
    // An account that must sign in again carries the badge every vendor's row has, beside its details.
    expect(page).toContain("Kimi Official (1) Sign-in needed International · Sign-in needed Sign in again");
    expect(page).toContain("Kimi Official (b) Sign-in needed Mainland China · Invalid Kimi Code credentials; sign in again");
    const zhPage = await text(<KimiSection />, "zh");
    expect(zhPage).toContain("添加账号");
    expect(await text(<KimiRegionChooser onStart={() => undefined} />, "zh")).toBe("区域 中国大陆 国际 继续");
    expect(zhPage).toContain("使用中");
  });

  it("gives each signed-in account its quota column, and none to one that must sign in again", async () => {
    client.setQueryData(kimiStatusKey, kimiStatus);
    const inst: i18n = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const html = renderToStaticMarkup(
      <QueryClientProvider client={client}><I18nextProvider i18n={inst}><KimiSection /></I18nextProvider></QueryClientProvider>);
    const rows = html.split('data-testid="kimi-account-').slice(1);
    expect(rows.map((row) => row.includes("account-quota-cell"))).toEqual([true, false, false]);
  });

  it("says the primary sign-in was hidden when no account is left to list", async () => {
    client.setQueryData(kimiStatusKey, { accounts: [], currentAccountId: null, primaryHidden: true });
    expect(await text(<KimiSection />)).toContain("Kimi Code's own sign-in is hidden from this list.");
    client.setQueryData(kimiStatusKey, { accounts: [], currentAccountId: null, primaryHidden: false });
    expect(await text(<KimiSection />)).toContain("No Kimi account yet");
  });

  const [primary, signedOut] = kimiStatus.accounts;
  const other = { ...signedOut!, id: "kimi-2", authenticated: true };
  it.each([
    ["Kimi Code's own sign-in, in use: only hidden", primary!, true, ["reauth:mainland-cn", "dismiss"]],
    ["another account in use: cannot be deleted", other, true, ["reauth:global", "remove:disabled"]],
    ["another signed-in account: used, deleted", other, false, ["use", "reauth:global", "remove"]],
    ["a signed-out account signs in again in its own region", signedOut!, false, ["reauth:global", "remove"]],
  ])("row menu: %s", (_name, account, current, expected) => {
    const words = kimiRowChoices(account, current, true).map((c) =>
      c.kind === "reauth" ? `reauth:${c.region}` : c.kind === "remove" && c.disabled ? "remove:disabled" : c.kind);
    expect(words).toEqual(expected);
    expect(kimiRowChoices(account, current, true).find((c) => c.kind === "reauth")).toMatchObject({ accountId: account.id });
  });

  it("ends as expired once the code's lifetime has passed, cancelling it at the application", async () => {
    vi.useFakeTimers();
    const states: KimiFlowState[] = [];
    const poll = vi.fn(async () => ({ authenticated: false, interval: 5, ended: null }));
    const cancel = vi.fn(async () => true);
    const flow = new KimiSignInFlow({
      start: async () => ({ flowId: "f", userCode: "AB", verificationUri: "https://k/d", expiresIn: 12, interval: 5 }),
      poll, cancel, onChange: (s) => states.push(s),
    });
    await flow.start("global");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(states.at(-1)?.kind).toBe("waiting");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(states.at(-1)).toEqual({ kind: "ended", word: "expired" });
    expect(cancel).toHaveBeenCalledWith("f");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(2);
  });

  it("polls at the interval each answer gives and stops at the first other answer", async () => {
    vi.useFakeTimers();
    const states: KimiFlowState[] = [];
    const answers = [
      { authenticated: false, interval: 5, ended: null },
      { authenticated: false, interval: 10, ended: null },
      { authenticated: false, interval: 0, ended: "denied" as const },
    ];
    const poll = vi.fn(async () => answers.shift()!);
    const flow = new KimiSignInFlow({
      start: async () => ({ flowId: "f", userCode: "AB", verificationUri: "https://k/d", expiresIn: 600, interval: 5 }),
      poll, cancel: vi.fn(async () => true), onChange: (s) => states.push(s),
    });
    await flow.start("global");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(poll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(poll).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(9_999); // the slowed-down interval
    expect(poll).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(states.at(-1)).toEqual({ kind: "ended", word: "denied" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(3);
  });

  it("a failed poll waits for a retry of the same code, which polls it again at once; the code still expires", async () => {
    vi.useFakeTimers();
    const states: KimiFlowState[] = [];
    const poll = vi.fn()
      .mockRejectedValueOnce(new Error("network down"))
      .mockResolvedValueOnce({ authenticated: false, interval: 5, ended: null })
      .mockRejectedValueOnce(new Error("network down again"));
    const cancel = vi.fn(async () => true);
    const start = { flowId: "f", userCode: "AB", verificationUri: "https://k/d", expiresIn: 20, interval: 5 };
    const flow = new KimiSignInFlow({ start: async () => start, poll, cancel, onChange: (s) => states.push(s) });
    await flow.start("global");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(states.at(-1)).toEqual({ kind: "error", message: "network down", start });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(poll).toHaveBeenCalledTimes(1);
    flow.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(poll).toHaveBeenNthCalledWith(2, "f");
    expect(states.at(-1)).toEqual({ kind: "waiting", start });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(states.at(-1)).toMatchObject({ kind: "error", message: "network down again" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(states.at(-1)).toEqual({ kind: "ended", word: "expired" });
    expect(cancel).toHaveBeenCalledWith("f");
    expect(poll).toHaveBeenCalledTimes(3);
    const page = await text(<KimiProgress state={{ kind: "error", message: "network down", start }} onCancel={() => {}} onRetry={() => {}} />);
    // Told as any vendor's failed sign-in: the headline, the cause, Retry (the same code) and Close.
    expect(page).toMatch(/^Sign-in didn't finish network down/);
    expect(page).toMatch(/Retry Close$/);
    const waiting = await text(<KimiProgress state={{ kind: "waiting", start }} onCancel={() => {}} onRetry={() => {}} />);
    expect(waiting).toContain("Adding a Kimi Code account · Waiting for authorization…");
    expect(waiting).toContain("AB Copy code Copy link Open page Cancel");
    expect(await text(<KimiProgress state={{ kind: "waiting", start }} reauth onCancel={() => {}} onRetry={() => {}} />, "zh"))
      .toContain(zh.authCenter.pending.reauth.replace("{{service}}", "Kimi Code"));
  });

  it("cancels the running sign-in at the application when stopped", async () => {
    vi.useFakeTimers();
    const cancel = vi.fn(async () => true);
    const poll = vi.fn();
    const flow = new KimiSignInFlow({
      start: async () => ({ flowId: "f1", userCode: "AB", verificationUri: "https://k/d", expiresIn: 600, interval: 5 }),
      poll, cancel, onChange: () => {},
    });
    await flow.start("mainland-cn");
    flow.stop();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(cancel).toHaveBeenCalledWith("f1");
    expect(poll).not.toHaveBeenCalled();
  });
});

describe("Kimi and DeepSeek sign-ins left while their code is being asked for", () => {
  // The start's answer arrives after the user left or started again: that code is cancelled at
  // the application, never opened or polled, and the newer sign-in goes on.
  const flows = {
    kimi: (driver: { start: () => Promise<string>; poll: () => Promise<unknown>; cancel: (id: string) => Promise<unknown>; open: () => void }) => {
      const opened = new Set<string>();
      const f = new KimiSignInFlow({
        start: async () => ({ flowId: await driver.start(), userCode: "AB", verificationUri: "https://k/d", expiresIn: 600, interval: 5 }),
        poll: async () => { await driver.poll(); return { authenticated: false, interval: 5, ended: null }; },
        // The section opens a sign-in's page at its first "waiting".
        cancel: driver.cancel, onChange: (s) => { if (s.kind === "waiting" && !opened.has(s.start.flowId)) { opened.add(s.start.flowId); driver.open(); } },
      });
      return { start: () => f.start("global"), stop: () => f.stop() };
    },
    dsh: (driver: { start: () => Promise<string>; poll: () => Promise<unknown>; cancel: (id: string) => Promise<unknown>; open: () => void }) => {
      const f = new DshSignInFlow({
        start: async () => ({ flowId: await driver.start(), authUrl: "https://p/a", expiresIn: 600 }),
        poll: async () => { await driver.poll(); return false; }, cancel: driver.cancel, open: driver.open, onChange: () => {},
      });
      return { start: () => f.start(), stop: () => f.stop() };
    },
  };
  for (const [name, make] of Object.entries(flows)) {
    for (const how of ["left", "started again"] as const) {
      it(`${name}: ${how}`, async () => {
        vi.useFakeTimers();
        let release!: (id: string) => void;
        const ids = ["old", "new"];
        const start = vi.fn(() => (ids[0] === "old" ? new Promise<string>((r) => { ids.shift(); release = r; }) : Promise.resolve(ids.shift()!)));
        const cancel = vi.fn(async () => true);
        const poll = vi.fn(async () => undefined);
        const open = vi.fn();
        const flow = make({ start, poll, cancel, open });
        const first = flow.start();
        if (how === "left") flow.stop();
        else await flow.start();
        release("old");
        await first;
        await vi.advanceTimersByTimeAsync(30_000);
        expect(cancel).toHaveBeenCalledWith("old");
        expect(cancel).not.toHaveBeenCalledWith("new");
        expect(open).toHaveBeenCalledTimes(how === "left" ? 0 : 1);
        if (how === "left") expect(poll).not.toHaveBeenCalled();
      });
    }
  }
});

const dshStatus: DshAccountStatus = {
  signedIn: true, expired: false, issuer: "https://platform.deepseek.com",
  profile: { id: "p", name: "Ann", contact: "138", avatarUrl: null },
  wallets: [{ currency: "CNY", balance: "12.50" }], bonusWallets: [{ currency: "CNY", balance: "3" }],
  usageUrl: "https://platform.deepseek.com/usage", topUpUrl: "https://platform.deepseek.com/top_up", error: null,
};

describe("DeepSeek Harness section", () => {
  it("shows the profile, wallets and pages, or the sign-in", async () => {
    client.setQueryData(dshStatusKey, dshStatus);
    const page = await text(<DshSection open={() => {}} />);
    // The one account is a row like any vendor's: its initial, and signing out in its menu.
    expect(page).toContain("DeepSeek Harness ? A Ann 138 · Used by DeepSeek Harness Usage Top up Balance: ¥12.50 Bonus: ¥3.00 Sign out");
    // The wallets are the row's balance column, beside the name and details as other rows' quotas are.
    const markup = renderToStaticMarkup(<QueryClientProvider client={client}><DshSection open={() => {}} /></QueryClientProvider>);
    const cell = /data-testid="dsh-balance-cell"[^>]*>(.*?)<\/div>/.exec(markup)?.[1].replace(/<[^>]+>/g, "") ?? "";
    expect(cell).toBe("Balance: ¥12.50Bonus: ¥3.00");
    expect(page).not.toContain("Add account");
    // A blank name gives way to the contact, as a missing one does.
    client.setQueryData(dshStatusKey, { ...dshStatus, profile: { ...dshStatus.profile!, name: "" } });
    expect(await text(<DshSection open={() => {}} />)).toContain("? 1 138 138 ·");
    client.setQueryData(dshStatusKey, { ...dshStatus, signedIn: false, profile: null, wallets: [], bonusWallets: [] });
    const signedOut = await text(<DshSection open={() => {}} />);
    expect(signedOut).toContain("Add account Not signed in");
    expect(signedOut).not.toContain("Sign out");
    expect(await text(<DshSection open={() => {}} />, "zh")).toContain("添加账号 未登录");
  });

  // A running sign-in reads as every vendor's: no "not signed in" beside it, the page opened, its link to copy or open again.
  it("shows a running sign-in as the other vendors do, in English and Chinese", async () => {
    client.setQueryData(dshStatusKey, { ...dshStatus, signedIn: false, profile: null, wallets: [], bonusWallets: [] });
    const waiting: DshFlowState = { kind: "waiting", start: { flowId: "d", authUrl: "https://platform.deepseek.com/dsh/authorize", expiresIn: 600 } };
    const page = await text(<DshSection open={() => {}} initialFlow={waiting} />);
    expect(page).toContain("Adding a DeepSeek Harness account · Waiting for authorization…");
    expect(page).toContain(en.accountsCentre.pageOpened);
    expect(page).toContain("Copy link Open again Cancel");
    expect(page).not.toContain("Not signed in");
    const zhPage = await text(<DshSection open={() => {}} initialFlow={waiting} />, "zh");
    expect(zhPage).toContain(zh.accountsCentre.pageOpened);
    expect(zhPage).not.toContain("未登录");
  });

  it.each([
    [{ currency: "CNY", balance: "12.5" }, "¥12.50"],
    [{ currency: "USD", balance: "3" }, "$3.00"],
    [{ currency: "EUR", balance: "0.456" }, "0.46 EUR"],
    [{ currency: "CNY", balance: "n/a" }, "¥n/a"],
    // Only the codes as the platform writes them take a sign.
    [{ currency: "cny", balance: "1" }, "1.00 cny"],
  ])("a wallet of %j reads %s", (wallet, shown) => {
    expect(dshWalletText(wallet)).toBe(shown);
  });

  it("a status the application could not read is said in the page's language, with a retry", async () => {
    const failing = new QueryClient({ defaultOptions: { queries: { retry: false, retryOnMount: false } } });
    failing.setQueryDefaults(dshStatusKey, { queryFn: async () => { throw new Error("数据库错误: disk I/O error"); } });
    await failing.prefetchQuery({ queryKey: dshStatusKey }).catch(() => {});
    const saved = client;
    client = failing;
    try {
      // The application's texts are worded through the shared instance, as in the running page.
      await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
      const page = await text(<DshSection open={() => {}} />);
      expect(page).toContain("Database error: disk I/O error Retry");
    } finally {
      client = saved;
    }
  });

  it("says what the platform answered in the page's language", async () => {
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    client.setQueryData(dshStatusKey, { ...dshStatus, error: "读取 DeepSeek 钱包失败" });
    const page = await text(<DshSection open={() => {}} />);
    expect(page).not.toContain("读取 DeepSeek 钱包失败");
    expect(page.replace(/&#x27;/g, "'")).toContain(i18next.t("appErrors.failedPlain"));
  });

  it("opens the platform's page, polls every 2 s and ends at the first answer", async () => {
    vi.useFakeTimers();
    const opened: string[] = [];
    const states: DshFlowState[] = [];
    const answers = [false, false, true];
    const poll = vi.fn(async () => answers.shift()!);
    const flow = new DshSignInFlow({
      start: async () => ({ flowId: "d", authUrl: "https://platform.deepseek.com/dsh/authorize", expiresIn: 600 }),
      poll, cancel: vi.fn(async () => null), open: (u) => opened.push(u), onChange: (s) => states.push(s),
    });
    await flow.start();
    expect(opened).toEqual(["https://platform.deepseek.com/dsh/authorize"]);
    await vi.advanceTimersByTimeAsync(DSH_POLL_MS - 1);
    expect(poll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1 + 2 * DSH_POLL_MS);
    expect(poll).toHaveBeenCalledTimes(3);
    expect(states.at(-1)).toEqual({ kind: "done" });
    await vi.advanceTimersByTimeAsync(10 * DSH_POLL_MS);
    expect(poll).toHaveBeenCalledTimes(3);
  });

  it("ends with the flow's error text", async () => {
    vi.useFakeTimers();
    const states: DshFlowState[] = [];
    const flow = new DshSignInFlow({
      start: async () => ({ flowId: "d", authUrl: "https://p/a", expiresIn: 600 }),
      poll: async () => { throw new Error("DeepSeek sign-in timed out; start again"); },
      cancel: vi.fn(async () => null), open: () => {}, onChange: (s) => states.push(s),
    });
    await flow.start();
    await vi.advanceTimersByTimeAsync(DSH_POLL_MS);
    expect(states.at(-1)).toEqual({ kind: "error", message: "DeepSeek sign-in timed out; start again" });
  });
});

describe("Antigravity section", () => {
  it("is shown on macOS only", async () => {
    expect(await text(<AgySection mac={false} />)).toBe("");
    expect(await text(<AgySection mac />)).toContain("Antigravity");
    expect(isMacPlatform("MacIntel")).toBe(true);
    expect(isMacPlatform("Linux x86_64")).toBe(false);
  });
});
