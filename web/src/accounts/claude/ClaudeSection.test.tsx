// The Claude section, its sign-in with link and paste, and the centre's removal dialog for a
// Claude account, in English and Chinese, rendered standalone as the accounts centre's frame hosts them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatDate } from "../../lib/dates";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next, { type i18n } from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import ja from "../../i18n/locales/ja";
import { managedStatusKey, type ManagedAuthStatus } from "../managedAccounts";
import { ClaudeSection, ClaudeSignInPanel, announceClaudeSignIn } from "./ClaudeSection";
import { dismiss, toastsForTests } from "../../components/toast";
import { RemoveAccountDialog } from "../AccountsCentre";
import { CLAUDE_LOGIN_SWITCH_KEY, ClaudeSignIn, claudeHelpKey, type ClaudeManagedAccount, type ClaudeSignInState } from "./claudeAccounts";
import type { DeviceCodeReply } from "../signInFlow";

const NOW = Date.UTC(2027, 0, 10, 12);
const DAY = 24 * 60 * 60 * 1000;

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
});
afterEach(() => client.clear());

async function claudeTranslator(lng: "en" | "zh" | "ja"): Promise<i18n> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh }, ja: { translation: ja } }, interpolation: { escapeValue: false },
  });
  return inst;
}

async function claudeText(node: React.ReactNode, lng: "en" | "zh" | "ja" = "en"): Promise<string> {
  const html = renderToStaticMarkup(
    <QueryClientProvider client={client}><I18nextProvider i18n={await claudeTranslator(lng)}>{node}</I18nextProvider></QueryClientProvider>,
  );
  return html.replace(/<[^>]+>/g, " ").replace(/&amp;/g, "&").replace(/&#x27;/g, "'").replace(/\s+/g, " ").trim();
}

const claude = (over: Partial<ClaudeManagedAccount>): ClaudeManagedAccount => ({
  id: "u:o", provider: "claude_official", login: "me@example.com", avatar_url: null, authenticated_at: NOW / 1000 - 30 * 86400,
  is_default: false, github_domain: "claude.ai", reauth_required: false, requires_reauth: false, ...over,
});
const withAccounts = (accounts: ClaudeManagedAccount[]) => {
  const status: ManagedAuthStatus = {
    provider: "claude_official", authenticated: accounts.length > 0, default_account_id: null, migration_error: null, accounts,
  };
  client.setQueryData(managedStatusKey("claude_official"), status);
};
const expiryDate = (ms: number, lang = "en") => formatDate(ms, lang);

describe("Claude section", () => {
  it("notes an expiry 6 days away, none 8 days away, and the accounts that need a new sign-in", async () => {
    withAccounts([
      claude({ id: "a", login: "six@example.com", login_expires_at: NOW + 6 * DAY, plan: "max" }),
      claude({ id: "b", login: "eight@example.com", login_expires_at: NOW + 8 * DAY }),
      claude({ id: "c", login: "gone@example.com", requires_reauth: true }),
      claude({ id: "d", login: "past@example.com", login_expires_at: NOW - 1 }),
    ]);
    const page = await claudeText(<ClaudeSection now={() => NOW} />);
    // The row tells when the account was added and when its sign-in runs out, not its plan.
    expect(page).toContain(`six@example.com Added ${expiryDate(NOW - 30 * DAY)} · Sign-in expires on ${expiryDate(NOW + 6 * DAY)}`);
    expect(page).not.toContain("max");
    expect(page).toContain(`eight@example.com Added ${expiryDate(NOW - 30 * DAY)}`);
    expect(page).not.toContain(expiryDate(NOW + 8 * DAY));
    expect(page).toContain("gone@example.com Sign-in needed This account's sign-in is gone; sign in again");
    expect(page).toContain("past@example.com The sign-in may have expired; sign in again");
    expect(page).not.toContain("Default");
    const zhPage = await claudeText(<ClaudeSection now={() => NOW} />, "zh");
    expect(zhPage).toContain(`登录将于 ${expiryDate(NOW + 6 * DAY, "zh")} 过期`);
    expect(zhPage).toContain("添加账号");
  });

  it("refuses adding and signing in again while Claude Code's folder is inside WSL, and says why", async () => {
    withAccounts([claude({ id: "d", login: "past@example.com", login_expires_at: NOW - 1 })]);
    client.setQueryData(CLAUDE_LOGIN_SWITCH_KEY, { active: false, blocked: "wsl", live: null });
    const html = renderToStaticMarkup(
      <QueryClientProvider client={client}><I18nextProvider i18n={await claudeTranslator("en")}><ClaudeSection now={() => NOW} /></I18nextProvider></QueryClientProvider>,
    );
    expect(html).toContain("accounts can&#x27;t be added or signed in again from here");
    // Adding, the row's button and its menu item.
    expect(html.match(/<button[^>]*disabled=""[^>]*>(Add account|Sign in again)<\/button>/g)).toHaveLength(3);
    client.setQueryData(CLAUDE_LOGIN_SWITCH_KEY, { active: false, blocked: "overrideDir", live: null });
    const open = await claudeText(<ClaudeSection now={() => NOW} />);
    expect(open).not.toContain("inside WSL: accounts");
    expect(open).toContain("Sign in again");
    expect(await claudeText(<ClaudeSection now={() => NOW} />, "zh")).not.toContain("无法在这里添加账号");
    client.setQueryData(CLAUDE_LOGIN_SWITCH_KEY, { active: false, blocked: "wsl", live: null });
    expect(await claudeText(<ClaudeSection now={() => NOW} />, "zh")).toContain("无法在这里添加账号或重新登录");
  });

  it("keeps each row's actions in its menu and counts the providers using the account", async () => {
    withAccounts([
      claude({ id: "a", login: "fine@example.com", login_expires_at: NOW + 30 * DAY }),
      claude({ id: "b", login: "past@example.com", login_expires_at: NOW - 1 }),
    ]);
    const html = renderToStaticMarkup(
      <QueryClientProvider client={client}><I18nextProvider i18n={await claudeTranslator("en")}>
        <ClaudeSection now={() => NOW} onRemove={() => {}}
          usersOf={(account) => (account.id === "a" ? { count: 2, names: ["Work", "Home"] } : { count: 0, names: [] })} />
      </I18nextProvider></QueryClientProvider>,
    );
    const menus = html.match(/<div role="menu"[^]*?<\/div>/g) ?? [];
    expect(menus).toHaveLength(2);
    // Delete lives in the menu only; sign in again only for the expired account (and as its own button).
    expect(html.match(/Delete account/g)).toHaveLength(2);
    expect(menus.every((m) => m.includes("Delete account"))).toBe(true);
    expect(menus[0]).not.toContain("Sign in again");
    expect(menus[1]).toContain("Sign in again");
    expect(html).toMatch(/title="Used by: Work, Home"[^>]*>[^<]*· Used by 2 providers</);
  });

  it("says the accounts are loading before the status arrives", async () => {
    expect(await claudeText(<ClaudeSection now={() => NOW} />)).toContain("Loading accounts…");
  });

  it("shows the sign-in link and the paste box of a running sign-in", async () => {
    withAccounts([]);
    const running: ClaudeSignInState = {
      kind: "polling", paste: "sent",
      reply: { device_code: "f".repeat(32), user_code: "", verification_uri: "https://claude.ai/oauth/authorize?x=1", expires_in: 600 },
    };
    const page = await claudeText(<ClaudeSection initialSignIn={running} />);
    expect(page).toContain("Adding a Claude account · Waiting for authorization… https://claude.ai/oauth/authorize?x=1");
    expect(page).toContain("Paste the code or the address the sign-in page showed");
    expect(page).toContain("Sent to Claude Code. Waiting for it to finish…");
    expect(page).not.toContain("No Claude account yet");
    expect(await claudeText(<ClaudeSection initialSignIn={running} />, "zh")).toContain("粘贴登录页面显示的授权码或地址");
  });

  it("a running sign-in says how it began: a new account or a new sign-in, the page opened or its link copied", async () => {
    const running: ClaudeSignInState = {
      kind: "polling", reply: { device_code: "f".repeat(32), user_code: "", verification_uri: "https://claude.ai/oauth/authorize?x=1", expires_in: 600 },
    };
    const added = await claudeText(<ClaudeSignInPanel state={running} onCancel={() => {}} onPaste={() => {}} onRetry={() => {}} onClose={() => {}} />);
    expect(added).toContain("Adding a Claude account · Waiting for authorization…");
    expect(added).toContain("The sign-in page was opened in your browser.");
    expect(added).toContain("Copy link Open again Cancel");
    // The way back for a browser that did not return is a link under the buttons, not one more button.
    const markup = renderToStaticMarkup(<I18nextProvider i18n={await claudeTranslator("en")}>
      <ClaudeSignInPanel state={running} onCancel={() => {}} onPaste={() => {}} onRetry={() => {}} onClose={() => {}} /></I18nextProvider>);
    const wayBack = /<button[^>]*data-testid="claude-not-returned"[^>]*>/.exec(markup)?.[0] ?? "";
    expect(wayBack).toContain("text-action-text");
    expect(wayBack).not.toContain("bg-action");
    const again = await claudeText(<ClaudeSignInPanel state={running} reauth opened={false} onCancel={() => {}} onPaste={() => {}} onRetry={() => {}} onClose={() => {}} />);
    expect(again).toContain("Signing in to Claude again · Waiting for authorization…");
    expect(again).toContain("The sign-in link was copied: open it in your browser.");
    expect(again).not.toContain("Adding a Claude account");
    // The words of every vendor's running sign-in, in each language, with Claude as the service.
    const ja = await claudeText(<ClaudeSignInPanel state={running} onCancel={() => {}} onPaste={() => {}} onRetry={() => {}} onClose={() => {}} />, "ja");
    expect(ja).toContain("Claude アカウントを追加中 · 承認を待っています…");
  });

  it("a finished sign-in is toasted as an added account or as one signed in again", async () => {
    const t = (await claudeTranslator("en")).t;
    announceClaudeSignIn(t, false);
    announceClaudeSignIn(t, true);
    expect(toastsForTests().map((x) => [x.kind, x.message])).toEqual([
      ["success", "Claude account added."], ["success", "Claude account signed in again."],
    ]);
    toastsForTests().forEach((x) => dismiss(x.id));
  });

  it("a refused paste is said in the page's language", async () => {
    withAccounts([]);
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const refused: ClaudeSignInState = {
      kind: "polling", paste: { error: "请粘贴登录页显示的代码，或浏览器最后停留的完整地址" },
      reply: { device_code: "f".repeat(32), user_code: "", verification_uri: "https://claude.ai/oauth/authorize?x=1", expires_in: 600 },
    };
    const page = await claudeText(<ClaudeSection initialSignIn={refused} />);
    expect(page).toContain("Paste the code the sign-in page shows, or the full address the browser ended on.");
    expect(page).not.toContain("请粘贴");
  });

  it("says Claude Code is not installed when its sign-in cannot start, in the page's language, its own words under Details", async () => {
    withAccounts([]);
    const raw = "无法启动 claude auth login: failed to start claude: No such file or directory (os error 2)";
    const failed: ClaudeSignInState = { kind: "error", message: raw, expired: false };
    const english = await claudeText(<ClaudeSection initialSignIn={failed} onOpenApps={() => {}} />);
    expect(english).toContain("Claude Code is not installed on this computer. Install it on the Apps page");
    expect(english).toContain("Open Apps");
    // The tool's own words are kept, folded under Details, behind the page's words for the step.
    expect(english).toContain("Details failed to start claude: No such file or directory (os error 2)");
    expect(english).not.toMatch(/[\u3400-\u9fff]/);
    const chinese = await claudeText(<ClaudeSection initialSignIn={failed} onOpenApps={() => {}} />, "zh");
    expect(chinese).toContain("此电脑未安装 Claude Code。请在“应用”页面安装");
    expect(chinese).not.toContain("is not installed");
    expect(chinese).toContain(`详情 ${raw}`);
  });

  it.each([
    [{ active: true, blocked: null, live: "u" }, "Claude subscription accounts.", "Claude 订阅账号。"],
    [{ active: false, blocked: "wsl", live: null }, "inside WSL", "位于 WSL 中"],
    [{ active: false, blocked: "overrideDir", live: null }, "claude /login in a terminal", "在终端中运行 claude /login"],
    [undefined, "Claude subscription accounts.", "Claude 订阅账号。"],
  ])("says how sign-ins switch by the login-switch state %o", async (state, english, chinese) => {
    expect((await claudeTranslator("en")).t(claudeHelpKey(state))).toContain(english);
    expect((await claudeTranslator("zh")).t(claudeHelpKey(state))).toContain(chinese);
  });
});

describe("Claude sign-in with link and paste", () => {
  it("starts with the copy-link method when the browser is not opened, sends a paste to the running flow and cancels it", async () => {
    vi.useFakeTimers();
    const api = {
      start: vi.fn(async () => ({ device_code: "flow-1", user_code: "", verification_uri: "https://claude.ai/oauth/authorize", expires_in: 600 })),
      poll: vi.fn(async () => null),
      cancel: vi.fn(async () => true),
      submitPaste: vi.fn(async () => null),
      announce: vi.fn(),
    };
    const states: ClaudeSignInState[] = [];
    const signIn = new ClaudeSignIn(api, (s) => states.push(s), () => NOW);
    await signIn.start(false);
    expect(api.start).toHaveBeenCalledWith("copy_link");
    // Claude Code only printed the link: the page copies it, as the note under the link says.
    expect(api.announce).toHaveBeenCalledWith(expect.objectContaining({ verification_uri: "https://claude.ai/oauth/authorize" }), false);
    await signIn.submitPaste("   ");
    expect(api.submitPaste).not.toHaveBeenCalled();
    await signIn.submitPaste("  code#state  ");
    expect(api.submitPaste).toHaveBeenCalledWith("flow-1", "code#state");
    expect(states.at(-1)).toMatchObject({ kind: "polling", paste: "sent" });
    signIn.cancel();
    expect(api.cancel).toHaveBeenCalledWith("flow-1");
    expect(states.at(-1)).toEqual({ kind: "idle" });
    await signIn.submitPaste("late");
    expect(api.submitPaste).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it("opens and copies nothing for a reply that comes after the sign-in was left", async () => {
    let release: (r: DeviceCodeReply) => void = () => {};
    const api = {
      start: vi.fn(() => new Promise<DeviceCodeReply>((r) => { release = r; })),
      poll: vi.fn(async () => null), cancel: vi.fn(), submitPaste: vi.fn(async () => null), announce: vi.fn(),
    };
    const states: ClaudeSignInState[] = [];
    const signIn = new ClaudeSignIn(api, (s) => states.push(s), () => NOW);
    const started = signIn.start(true);
    signIn.cancel();
    release({ device_code: "late", user_code: "", verification_uri: "https://claude.ai/oauth/authorize", expires_in: 600 });
    await started;
    expect(api.announce).not.toHaveBeenCalled();
    expect(api.cancel).toHaveBeenCalledWith("late");
    expect(states).toEqual([{ kind: "idle" }]);
    await signIn.submitPaste("code#state");
    expect(api.submitPaste).not.toHaveBeenCalled();
  });

  it("shows a refused paste and ends with the account once the poll answers one", async () => {
    vi.useFakeTimers();
    let answer: unknown = null;
    const api = {
      start: vi.fn(async () => ({ device_code: "flow-2", user_code: "", verification_uri: "https://claude.ai/oauth/authorize", expires_in: 600 })),
      poll: vi.fn(async () => answer),
      cancel: vi.fn(async () => true),
      submitPaste: vi.fn(async () => { throw new Error("这次登录已结束，请重新开始"); }),
    };
    const states: ClaudeSignInState[] = [];
    const signIn = new ClaudeSignIn(api, (s) => states.push(s), () => NOW);
    await signIn.start(true);
    expect(api.start).toHaveBeenCalledWith("device_code");
    await signIn.submitPaste("https://claude.ai/callback?code=x");
    expect(states.at(-1)).toMatchObject({ paste: { error: "这次登录已结束，请重新开始" } });
    answer = { id: "u:o" };
    await vi.advanceTimersByTimeAsync(1500);
    expect(states.at(-1)).toEqual({ kind: "success", account: { id: "u:o" } });
    vi.useRealTimers();
  });
});

describe("Claude sign-in that ends without an account", () => {
  it("gives Claude Code's sign-in up when the poll fails or the link expires, and says it expired in every language", async () => {
    vi.useFakeTimers();
    try {
      const cancel = vi.fn();
      const run = async (flowId: string, expiresIn: number, poll: () => Promise<unknown>) => {
        const states: ClaudeSignInState[] = [];
        const api = {
          start: vi.fn(async () => ({ device_code: flowId, user_code: "", verification_uri: "https://claude.ai/oauth/authorize", expires_in: expiresIn })),
          poll, cancel, submitPaste: vi.fn(async () => null),
        };
        await new ClaudeSignIn(api, (s) => states.push(s), () => Date.now()).start(true);
        await vi.advanceTimersByTimeAsync(expiresIn * 1000);
        return states.at(-1)!;
      };
      expect(await run("refused", 600, async () => { throw new Error("Claude Code exited with status 1"); })).toMatchObject({ kind: "error", expired: false });
      const expired = await run("expired", 3, async () => null);
      expect(expired).toEqual({ kind: "error", message: "expired", expired: true });
      expect(cancel.mock.calls).toEqual([["refused"], ["expired"]]);
      for (const lng of ["en", "zh"] as const)
        expect(await claudeText(<ClaudeSignInPanel state={expired} onCancel={() => {}} onPaste={() => {}} onRetry={() => {}} onClose={() => {}} />, lng))
          .toContain("Login expired. Please try again.");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("Claude removal dialog", () => {
  const bound = (name: string, accountId: string) => ({
    id: name, name, meta: { authBinding: { source: "managed_account", authProvider: "claude_official", accountId } },
  });
  const follows = (name: string) => ({ id: name, name, meta: { providerType: "claude_official" } });
  const apps = [
    { app: "claude-desktop", label: "Claude Desktop", providers: [bound("Desk A", "a"), follows("Desk follow")] },
    { app: "claude", label: "Claude Code", providers: [bound("Work", "a"), bound("Other", "b"), follows("Follow"), { id: "r", name: "Relay" }] },
  ];

  // The dialog the accounts centre shows when a Claude account's row is deleted.
  const lists = Object.fromEntries(apps.map(({ app, providers }) => [app, Object.fromEntries(providers.map((p) => [p.id, p]))]));
  const removing = claude({ id: "a", login: "me@example.com", is_default: true });
  const dialogText = (lng: "en" | "zh" = "en") => claudeText(
    <RemoveAccountDialog removal={{ vendor: "claude_official", account: removing }} lists={lists} onClose={() => {}} onRemoved={async () => {}} />, lng,
  );

  it("names the bound providers as stopping and the followers as moving, with Claude's note, while another account is left", async () => {
    withAccounts([removing, claude({ id: "b", login: "other@example.com" })]);
    const dialog = await dialogText();
    expect(dialog).toContain("These providers use this account and stop working until another is chosen: Claude Code: Work Claude Desktop: Desk A");
    expect(dialog).toContain("will switch to the new default: Claude Code: Follow Claude Desktop: Desk follow");
    expect(dialog).toContain("Shared skills, plug-ins and projects stay.");
  });

  it("names the followers as stopping with no account left, and says when nobody is affected", async () => {
    withAccounts([removing]);
    const alone = await dialogText();
    expect(alone).toContain("stop working until another is chosen: Claude Code: Work, Follow Claude Desktop: Desk A, Desk follow");
    expect(alone).not.toContain("will switch to the new default");
    const nobody = claudeText(
      <RemoveAccountDialog removal={{ vendor: "claude_official", account: claude({ id: "zzz", login: "x" }) }} lists={lists}
        onClose={() => {}} onRemoved={async () => {}} />, "zh");
    expect(await nobody).toContain("没有供应商使用此账号。");
  });
});
