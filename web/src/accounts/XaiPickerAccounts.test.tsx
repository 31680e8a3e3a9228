// The xAI picker's accounts in a provider form, rendered from its inputs in English and Chinese,
// and the removals that make pickers drop a deleted choice.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { XaiAccountList, type XaiAccountListProps } from "./XaiPickerAccounts";
import { announceAccountRemoval, removalHits, subscribeAccountRemovals, type RemovedAccounts } from "./accountRemovals";
import type { ManagedAuthAccount } from "./managedAccounts";
import type { SignInState } from "./signInFlow";

const account = (id: string, over: Partial<ManagedAuthAccount> = {}): ManagedAuthAccount => ({
  id, provider: "xai_oauth", login: `${id}@x.example.test`, avatar_url: null, authenticated_at: 1_800_000_000, is_default: false,
  github_domain: "", reauth_required: false, requires_reauth: false, ...over,
});

async function text(accounts: ManagedAuthAccount[], flow: SignInState = { kind: "idle" }, lng: "en" | "zh" = "en"): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  const noop = () => {};
  const props: XaiAccountListProps = {
    accounts, service: "xAI", flow, reauth: false, onAdd: noop, onSetDefault: noop, onRemove: noop, onRemoveAll: noop,
    onCancel: noop, onRetry: noop, onClose: noop,
  };
  const html = renderToStaticMarkup(<I18nextProvider i18n={inst}><XaiAccountList {...props} /></I18nextProvider>);
  return html.replace(/<[^>]+>/g, " ").replace(/&amp;/g, "&").replace(/\s+/g, " ").trim();
}

const count = (haystack: string, needle: string) => haystack.split(needle).length - 1;

describe("the xAI picker's accounts", () => {
  it("offers set-default only for a usable non-default account, delete for each, and delete-all from two accounts", async () => {
    const page = await text([account("a", { is_default: true }), account("b"), account("c", { requires_reauth: true })]);
    expect(page).toContain("a@x.example.test Default Delete account");
    expect(page).toContain("c@x.example.test Sign-in needed Delete account");
    expect(count(page, "Set as default")).toBe(1);
    expect(count(page, "Delete account")).toBe(3);
    expect(page).toContain("Delete all xAI accounts");
    const one = await text([account("a", { is_default: true })]);
    expect(one).not.toContain("Delete all");
    expect(one).toContain("Add account");
    expect(await text([account("a"), account("b")], { kind: "idle" }, "zh")).toContain("删除全部 xAI 账号");
  });

  it("shows a running sign-in with the user code, the link and cancel, and a failed one with retry", async () => {
    const polling: SignInState = {
      kind: "polling",
      reply: { device_code: "d", user_code: "WXYZ-1234", verification_uri: "https://auth.x.example.test/device", interval: 5, expires_in: 900 },
    };
    const page = await text([], polling);
    expect(page).toContain("Adding a xAI account · Waiting for authorization…");
    expect(page).toContain("WXYZ-1234");
    for (const button of ["Copy code", "Copy link", "Cancel"]) expect(page).toContain(button);
    const failed = await text([], { kind: "error", message: "access_denied", expired: false });
    expect(failed).toContain("access_denied");
    expect(failed).toContain("Retry");
  });
});

describe("removals heard by pickers", () => {
  it.each<[string, RemovedAccounts, string | null, boolean]>([
    ["the chosen account", { vendor: "xai_oauth", ids: ["a"] }, "a", true],
    ["another account", { vendor: "xai_oauth", ids: ["b"] }, "a", false],
    ["every account of the vendor", { vendor: "xai_oauth", ids: null }, "a", true],
    ["the same id at another vendor", { vendor: "codex_oauth", ids: ["a"] }, "a", false],
    ["any removal while the default is chosen", { vendor: "xai_oauth", ids: null }, "", false],
    ["any removal while nothing is chosen", { vendor: "xai_oauth", ids: null }, null, false],
  ])("%s", (_n, removal, chosen, hit) => {
    expect(removalHits(removal, "xai_oauth", chosen)).toBe(hit);
  });

  it("reaches every subscriber until it unsubscribes", () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = subscribeAccountRemovals(first);
    const stopSecond = subscribeAccountRemovals(second);
    announceAccountRemoval({ vendor: "xai_oauth", ids: ["a"] });
    stopFirst();
    announceAccountRemoval({ vendor: "xai_oauth", ids: null });
    stopSecond();
    announceAccountRemoval({ vendor: "xai_oauth", ids: ["b"] });
    expect(first.mock.calls).toEqual([[{ vendor: "xai_oauth", ids: ["a"] }]]);
    expect(second).toHaveBeenCalledTimes(2);
  });
});
