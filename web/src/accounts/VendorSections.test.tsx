// The Copilot and xAI sections rendered standalone, as the accounts centre's
// frame hosts them, in English and Chinese, from a filled status cache.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next, { type i18n } from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { ChatGptSection } from "./ChatGptSection";
import { CopilotSection } from "./CopilotSection";
import { XaiSection } from "./XaiSection";
import { SignInProgress } from "./VendorAccountSection";
import { enterpriseDomainInput, managedStatusKey, type ManagedAuthAccount, type ManagedAuthStatus } from "./managedAccounts";

let client: QueryClient;
beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
});
afterEach(() => client.clear());

async function translator(lng: "en" | "zh"): Promise<i18n> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  return inst;
}

async function text(node: React.ReactNode, lng: "en" | "zh" = "en"): Promise<string> {
  const html = renderToStaticMarkup(
    <QueryClientProvider client={client}><I18nextProvider i18n={await translator(lng)}>{node}</I18nextProvider></QueryClientProvider>,
  );
  return html.replace(/<[^>]+>/g, " ").replace(/&amp;/g, "&").replace(/&#x27;/g, "'").replace(/\s+/g, " ").trim();
}

const account = (over: Partial<ManagedAuthAccount>): ManagedAuthAccount => ({
  id: "1", provider: "github_copilot", login: "octo", avatar_url: null, authenticated_at: 1_800_000_000, is_default: false,
  github_domain: "github.com", reauth_required: false, requires_reauth: false, ...over,
});
const status = (provider: string, accounts: ManagedAuthAccount[], migration_error: string | null = null): ManagedAuthStatus => ({
  provider, authenticated: accounts.length > 0, default_account_id: accounts.find((a) => a.is_default)?.id ?? null, migration_error, accounts,
});

describe("Copilot section", () => {
  it("lists the accounts with their domain, the default badge and the migration notice", async () => {
    client.setQueryData(managedStatusKey("github_copilot"), status("github_copilot", [
      account({ id: "1", login: "octo", is_default: true }),
      account({ id: "ghe.example.test:7", login: "mona", github_domain: "ghe.example.test" }),
    ], "GitHub 令牌无效或已过期"));
    const page = await text(<CopilotSection />);
    expect(page).toContain("octo Default github.com");
    expect(page).toContain("mona ghe.example.test · Enterprise Server");
    // The service's Chinese text is not the notice on an English page.
    expect(page).not.toContain("GitHub 令牌无效或已过期");
    expect(page).toContain(`Legacy auth migration failed: ${en.appErrors.signInExpired}`);
    expect(page.match(/Set as default/g)).toHaveLength(1); // not for the default account
    expect(await text(<CopilotSection />, "zh")).toContain("添加账号");
  });

  it("shows the empty text in either language", async () => {
    client.setQueryData(managedStatusKey("github_copilot"), status("github_copilot", []));
    expect(await text(<CopilotSection />)).toContain("No GitHub account yet");
    expect(await text(<CopilotSection />, "zh")).toContain("还没有 GitHub 账号");
  });

  it.each([
    ["  https://GHE.example.test/  ", "GHE.example.test"], ["http://ghe.example.test//", "ghe.example.test"],
    ["   ", null], ["https://", null],
  ])("sends the Enterprise domain %j as %j", (typed, sent) => expect(enterpriseDomainInput(typed)).toBe(sent));
});

describe("xAI section", () => {
  it("marks an account xAI rejected and does not offer it as default", async () => {
    client.setQueryData(managedStatusKey("xai_oauth"), status("xai_oauth", [
      account({ id: "a", provider: "xai_oauth", login: "me@x.ai", is_default: true, github_domain: "x.ai" }),
      account({ id: "b", provider: "xai_oauth", login: "xAI (b)", github_domain: "x.ai", requires_reauth: true }),
    ]));
    const page = await text(<XaiSection />);
    expect(page).toContain("xAI (b) Sign-in needed xAI rejected the saved sign-in; sign in again");
    expect(page).not.toContain("Set as default");
  });
});

describe("row menus and the removal of every account", () => {
  it("offers set-default, sign-in-again and delete by the account's state, and delete-all from two accounts", async () => {
    client.setQueryData(managedStatusKey("codex_oauth"), status("codex_oauth", [
      account({ id: "a", provider: "codex_oauth", login: "ada@example.test", is_default: true }),
      account({ id: "b", provider: "codex_oauth", login: "bob@example.test", reauth_required: true }),
      account({ id: "c", provider: "codex_oauth", login: "cy@example.test" }),
    ]));
    const page = await text(<ChatGptSection onRemove={() => {}} onRemoveAll={() => {}} />);
    // The default and the account that must sign in again are not offered as default.
    expect(page.match(/Set as default/g)).toHaveLength(1);
    // Sign in again: in every row's menu, and as its own button for the account needing it.
    expect(page.match(/Sign in again/g)).toHaveLength(4);
    expect(page.match(/Delete account/g)).toHaveLength(3);
    expect(page).toContain("Delete all ChatGPT accounts");
    expect(await text(<ChatGptSection onRemove={() => {}} onRemoveAll={() => {}} />, "zh")).toContain("删除全部 ChatGPT 账号");
  });

  it("has no delete-all with one account, and Copilot has no sign-in-again", async () => {
    client.setQueryData(managedStatusKey("github_copilot"), status("github_copilot", [account({ is_default: true })]));
    const page = await text(<CopilotSection onRemove={() => {}} onRemoveAll={() => {}} />);
    expect(page).not.toContain("Delete all");
    expect(page).not.toContain("Sign in again");
    expect(page).toContain("Delete account");
  });
});

describe("a running sign-in without a code", () => {
  const polling = (opened?: boolean) => ({
    kind: "polling" as const, opened,
    reply: { device_code: "d", user_code: "", verification_uri: "https://auth.example.test/authorize", expires_in: 600 },
  });
  const noop = () => undefined;
  it.each([
    ["its page was opened", true, "The sign-in page was opened in your browser."],
    ["its link was copied", false, "The sign-in link was copied: open it in your browser."],
  ] as const)("says %s, as decided at its start", async (_name, opened, said) => {
    const page = await text(<SignInProgress state={polling(opened)} service="ChatGPT" reauth={false} onCancel={noop} onRetry={noop} onClose={noop} />);
    expect(page).toContain("Adding a ChatGPT account · Waiting for authorization…");
    expect(page).toContain(said);
    for (const button of ["Copy link", "Open again"]) expect(page).toContain(button);
  });
});

describe("a running sign-in with a code", () => {
  const polling = (opened: boolean) => ({
    kind: "polling" as const, opened,
    reply: { device_code: "d", user_code: "ABCD-1234", verification_uri: "https://auth.example.test/device", expires_in: 600 },
  });
  const noop = () => undefined;
  it.each([
    ["its page was opened", true, ["Enter this code on the page that opened:"], ["copied"]],
    ["its link was copied", false, ["The sign-in link was copied: open it in your browser.", "Then enter this code on that page:"], ["page that opened"]],
  ] as const)("says where the code goes when %s", async (_name, opened, said, unsaid) => {
    const page = await text(<SignInProgress state={polling(opened)} service="xAI" reauth={false} onCancel={noop} onRetry={noop} onClose={noop} />);
    for (const s of said) expect(page).toContain(s);
    for (const s of unsaid) expect(page).not.toContain(s);
    expect(page).toContain("ABCD-1234");
  });
});
