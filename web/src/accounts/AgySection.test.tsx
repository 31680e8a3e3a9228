// The Antigravity section rendered standalone from filled caches, in English and Chinese: the
// Google accounts with the one the client uses, each account's Cloud Code quota, and an
// account Google refused, which offers neither a quota nor a switch.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { accountQuotaKey } from "../providers/quota/CardQuota";
import { AgySection } from "./AgySection";
import { managedStatusKey, type ManagedAuthAccount } from "./managedAccounts";

let client: QueryClient;
beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
});
afterEach(() => client.clear());

async function text(node: React.ReactNode, lng: "en" | "zh" = "en"): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  const html = renderToStaticMarkup(
    <QueryClientProvider client={client}><I18nextProvider i18n={inst}>{node}</I18nextProvider></QueryClientProvider>,
  );
  return html.replace(/<[^>]+>/g, " ").replace(/&amp;/g, "&").replace(/\s+/g, " ").trim();
}

const account = (over: Partial<ManagedAuthAccount>): ManagedAuthAccount => ({
  id: "g-1", provider: "agy_oauth", login: "ada@gmail.example.test", avatar_url: null, authenticated_at: 1_800_000_000,
  is_default: false, github_domain: "google.com", reauth_required: false, requires_reauth: false, ...over,
});

function fill(accounts: ManagedAuthAccount[]) {
  client.setQueryData(managedStatusKey("agy_oauth"), {
    provider: "agy_oauth", authenticated: accounts.length > 0, migration_error: null, accounts,
    default_account_id: accounts.find((a) => a.is_default)?.id ?? null,
  });
}

const quota = (usedFiveHour: number) => ({
  tool: "agy", credentialStatus: "valid", credentialMessage: null, success: true, planName: "Paid", error: null,
  queriedAt: Date.now(), extraUsage: null,
  tiers: [
    { name: "agy_gemini_five_hour", utilization: usedFiveHour, resetsAt: "2030-01-01T05:00:00Z" },
    { name: "agy_gemini_weekly", utilization: 5, resetsAt: "2030-01-08T00:00:00Z" },
  ],
});

describe("Antigravity section", () => {
  it("lists the accounts with the client's current one, each with its quota", async () => {
    fill([
      account({ id: "g-1", login: "ada@gmail.example.test", is_default: true }),
      account({ id: "g-2", login: "bob@gmail.example.test" }),
    ]);
    client.setQueryData(accountQuotaKey("agy_oauth", "g-1"), quota(25));
    client.setQueryData(accountQuotaKey("agy_oauth", "g-2"), quota(90));
    const page = await text(<AgySection mac />);
    expect(page).toContain("Antigravity");
    expect(page).toContain("ada@gmail.example.test Current");
    // Rows say when the account was added, not when it last signed in.
    expect(page).toMatch(/Added \S/);
    expect(page).not.toContain("Signed in on");
    expect(page.match(/Switch Antigravity to this account/g)).toHaveLength(1); // bob only: ada is the client's
    // Every window of each: 75 % of the five hours left for ada, 10 % for bob, 95 % of the week for both.
    expect(page).toMatch(/ada@gmail\.example\.test.*Gemini 5-hour 75%.*Gemini weekly 95%.*bob@gmail\.example\.test.*Gemini 5-hour 10%.*Gemini weekly 95%/);
    const zhPage = await text(<AgySection mac />, "zh");
    expect(zhPage).toContain("添加账号");
    expect(zhPage).toContain("当前");
    expect(zhPage).toContain("添加于");
  });

  it("marks an account Google refused, without quota or switch", async () => {
    fill([account({ id: "g-3", login: "old@gmail.example.test", requires_reauth: true })]);
    client.setQueryData(accountQuotaKey("agy_oauth", "g-3"), quota(10));
    const page = await text(<AgySection mac />);
    expect(page).toContain("old@gmail.example.test Sign-in needed Google refused the saved sign-in; add the account again");
    expect(page).not.toContain("Switch Antigravity to this account");
    expect(page).not.toContain("90%");
    expect(await text(<AgySection mac />, "zh")).toContain("Google 拒绝了保存的登录，请重新添加账号");
  });

  it("shows the empty text, and nothing at all off macOS", async () => {
    fill([]);
    expect(await text(<AgySection mac />)).toContain("No Google account yet");
    expect(await text(<AgySection mac />, "zh")).toContain("还没有 Google 账号");
    expect(await text(<AgySection mac={false} />)).toBe("");
  });
});
