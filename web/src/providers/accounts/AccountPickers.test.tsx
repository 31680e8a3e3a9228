// The account pickers of the provider forms rendered from a filled status cache: the Copilot
// picker's avatar of the account in use, the xAI picker with its accounts managed in place, and
// the Claude picker's help, which follows whether Claude Code's sign-in can be switched.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import { emptyForm, type FormValues } from "../../lib/providers/form";
import type { Route } from "../../lib/providers/routes";
import { accountStatusKey } from "./status";
import { AgyAccountPicker, ClaudeAccountPicker, RouteAccountPicker, agyAccountsShown } from "./AccountPickers";
import { CLAUDE_LOGIN_SWITCH_KEY } from "../../accounts/claude/claudeAccounts";

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
});
afterEach(() => client.clear());

const account = (id: string, login: string, extra: Record<string, unknown> = {}) => ({
  id, login, avatar_url: null, is_default: false, reauth_required: false, requires_reauth: false, ...extra,
});

async function markup(route: Route, accountId: string, lng: "en" | "zh" = "en"): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  const values: FormValues = { ...emptyForm("claude"), accountId };
  return renderToStaticMarkup(
    <QueryClientProvider client={client}><I18nextProvider i18n={inst}>
      <RouteAccountPicker route={route} values={values} onChange={() => {}} />
    </I18nextProvider></QueryClientProvider>,
  );
}
const text = (html: string) => html.replace(/<[^>]+>/g, " ").replace(/\s+/g, " ").trim();

describe("the Copilot picker", () => {
  it.each<[string, string, string]>([
    ["the default account's initial when none is chosen", "", ">O</span>"],
    ["the chosen account's picture", "2", 'src="https://avatars.example.test/mona"'],
  ])("shows %s beside the select", async (_n, chosen, expected) => {
    client.setQueryData(accountStatusKey("github_copilot"), {
      authenticated: true, default_account_id: "1",
      accounts: [account("1", "octo", { is_default: true }), account("2", "mona", { avatar_url: "https://avatars.example.test/mona" })],
    });
    const avatar = (await markup("copilot", chosen)).match(/data-testid="picker-account-avatar">.*?<\/span>/)?.[0] ?? "";
    expect(avatar).toContain(expected);
  });

  it("lists every account with its picture, else its initial, beside its login, after the default choice", async () => {
    client.setQueryData(accountStatusKey("github_copilot"), {
      authenticated: true, default_account_id: "1",
      accounts: [account("1", "octo", { is_default: true }), account("2", "mona", { avatar_url: "https://avatars.example.test/mona" })],
    });
    const html = await markup("copilot", "2");
    const options = [...html.matchAll(/<button[^>]*role="option"[^>]*>(.*?)<\/button>/g)];
    expect(options.map((o) => text(o[1]))).toEqual(["Use the default account", "O octo", "mona"]);
    expect(options[1][1]).toContain('data-testid="picker-option-avatar"');
    expect(options[2][1]).toMatch(/data-testid="picker-option-avatar"><img src="https:\/\/avatars.example.test\/mona"/);
    expect(options[2][0]).toContain('aria-selected="true"');
  });

  it("shows no avatar while signed out", async () => {
    client.setQueryData(accountStatusKey("github_copilot"), { authenticated: false, accounts: [] });
    expect(await markup("copilot", "")).not.toContain("picker-account-avatar");
  });
});

describe("the xAI picker", () => {
  it("lists the accounts to manage in place below the select, with delete-all from two", async () => {
    client.setQueryData(accountStatusKey("xai_oauth"), {
      authenticated: true, default_account_id: "a",
      accounts: [account("a", "ada@x.example.test", { is_default: true }), account("b", "bo@x.example.test")],
    });
    const page = text(await markup("xai", "b"));
    expect(page).toContain("2 accounts");
    expect(page).toContain("ada@x.example.test Default Delete account bo@x.example.test Set as default Delete account Add account Delete all xAI accounts");
  });

  it("offers the default account first and no account xAI rejected, in either language", async () => {
    client.setQueryData(accountStatusKey("xai_oauth"), {
      authenticated: true, default_account_id: "a",
      accounts: [account("a", "me@x.ai", { is_default: true }), account("b", "xAI (b)", { requires_reauth: true })],
    });
    const html = await markup("xai", "");
    expect(html).toMatch(/<option value="" selected="">Use the default account<\/option><option value="a">me@x.ai<\/option>/);
    expect(html).toMatch(/<option value="b" disabled="">xAI \(b\)<\/option>/);
    expect(await markup("xai", "", "zh")).toContain("使用默认账号");
  });
});

describe("the ChatGPT picker", () => {
  it("offers the default account, the accounts with the re-sign-in badge and the way to the centre, and the FAST mode with its description", async () => {
    client.setQueryData(accountStatusKey("codex_oauth"), {
      authenticated: true, default_account_id: "a",
      accounts: [account("a", "ada@example.test", { is_default: true }), account("b", "bo@example.test", { reauth_required: true })],
    });
    const html = await markup("chatgpt", "b");
    const options = [...html.matchAll(/<option[^>]*>([^<]*)<\/option>/g)].map((m) => m[1]);
    expect(options).toEqual(["Use the default account", "ada@example.test", "bo@example.test · Sign-in needed", "Add or manage ChatGPT accounts"]);
    const page = text(html);
    expect(page).toContain("This account must sign in again");
    expect(page).toContain("FAST mode Asks for the faster service tier where the account allows it");
  });
});

describe("the Antigravity picker", () => {
  async function agyMarkup(agyAccountId: string): Promise<string> {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const values: FormValues = { ...emptyForm("agy"), category: "official", agyAccountId };
    return renderToStaticMarkup(
      <QueryClientProvider client={client}><I18nextProvider i18n={inst}>
        <AgyAccountPicker values={values} onChange={() => {}} />
      </I18nextProvider></QueryClientProvider>,
    );
  }
  const status = () => client.setQueryData(accountStatusKey("agy_oauth"), {
    authenticated: true, default_account_id: "s1",
    accounts: [account("s1", "ada@gmail.example.test", { is_default: true }), account("s2", "bo@gmail.example.test", { requires_reauth: true })],
  });

  it("offers following agy's sign-in first, then the accounts, one needing sign-in not choosable", async () => {
    status();
    const html = await agyMarkup("");
    expect(text(html)).toContain("Antigravity account Follow agy&#x27;s current sign-in ada@gmail.example.test bo@gmail.example.test");
    expect(html).toMatch(/<option value="s2" disabled="">bo@gmail/);
    expect(html).not.toContain("not on this computer");
  });

  it.each<[string, boolean, string, boolean]>([
    ["a saved account not on this computer is named missing and kept", true, "gone", true],
    ["a saved account present is not", true, "s1", false],
    ["nothing is called missing before the status is loaded", false, "gone", false],
  ])("%s", async (_n, loaded, chosen, missing) => {
    if (loaded) status();
    const html = await agyMarkup(chosen);
    expect(html.includes("The saved account is not on this computer")).toBe(missing);
    if (missing) expect(html).toContain('<option value="gone" selected="">gone</option>');
  });

  it.each<[boolean, ReadonlySet<"agy">, boolean]>([
    [true, new Set(), true],
    [true, new Set(["agy"] as const), false],
    [false, new Set(), false],
  ])("is offered on macOS %s with hidden %o: %s", (mac, hidden, shown) => {
    expect(agyAccountsShown(mac, hidden)).toBe(shown);
  });
});

describe("the Claude picker", () => {
  async function claudeMarkup(claudeAccountId = ""): Promise<string> {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const values: FormValues = { ...emptyForm("claude"), claudeAccountId };
    return renderToStaticMarkup(
      <QueryClientProvider client={client}><I18nextProvider i18n={inst}>
        <ClaudeAccountPicker values={values} onChange={() => {}} />
      </I18nextProvider></QueryClientProvider>,
    );
  }

  it("offers no account whose sign-in ran out, marked or past its expiry", async () => {
    client.setQueryData(accountStatusKey("claude_official"), { authenticated: true, accounts: [
      account("ok", "ok@claude.example.test", { login_expires_at: Date.now() + 86_400_000 }),
      account("past", "past@claude.example.test", { login_expires_at: Date.now() - 1000 }),
      account("marked", "marked@claude.example.test", { reauth_required: true }),
      account("rejected", "rejected@claude.example.test", { requires_reauth: true }),
    ] });
    const html = await claudeMarkup();
    expect(html).toMatch(/<option value="ok">ok@claude.example.test<\/option>/);
    expect(html).toMatch(/<option value="past" disabled="">past@claude.example.test<\/option>/);
    expect(html).toMatch(/<option value="marked" disabled="">marked@claude.example.test<\/option>/);
    expect(html).toMatch(/<option value="rejected" disabled="">rejected@claude.example.test<\/option>/);
  });

  it("offers following Claude Code's login first and names a saved account not on this computer", async () => {
    client.setQueryData(accountStatusKey("claude_official"), { authenticated: true, accounts: [account("a", "ok@claude.example.test")] });
    const html = await claudeMarkup("elsewhere");
    expect(html).toMatch(/<option value="">Follow Claude Code login<\/option><option value="elsewhere" selected="">elsewhere<\/option>/);
    expect(html).toContain("The saved account is not on this computer");
    expect(await claudeMarkup("a")).not.toContain("not on this computer");
  });

  it.each<[string, unknown, string]>([
    ["switching open", { active: true, blocked: null }, "signs Claude Code in as that account when it is applied"],
    ["a config folder inside WSL", { active: false, blocked: "wsl" }, "sign in to another account with claude /login inside WSL"],
    ["a config folder set by hand", { active: false, blocked: "overrideDir" }, "sign in to another account with claude /login in a terminal"],
  ])("says what choosing an account does with %s", async (_n, state, said) => {
    client.setQueryData(accountStatusKey("claude_official"), { authenticated: true, accounts: [account("c1", "ada@claude.example.test")] });
    client.setQueryData(CLAUDE_LOGIN_SWITCH_KEY, state);
    expect(text(await claudeMarkup())).toContain(said.replace(/'/g, "&#x27;"));
  });
});
