// Which providers use a vendor account: the ones bound to it, and the ones without a binding
// that follow the vendor's default account. The removal dialog lists them and the rows count them.
import { APPS, appsWhere, type AppId } from "../lib/apps";
import type { Provider } from "../lib/api/providers";
import type { AuthProvider } from "../lib/api/accounts";
import { COPILOT_API_HOST, boundAccount } from "../lib/providers/routes";
import type { ManagedAuthAccount } from "./managedAccounts";

/** The apps whose providers can use a vendor account, in the order the dialog lists them. */
export const ACCOUNT_USER_APPS: readonly AppId[] = appsWhere((f) => f.accountUsers !== null);

// What marks a Claude-style base URL as served by the vendor's own API: the Copilot API host,
// the ChatGPT Codex back end.
const VENDOR_API_MARK: Partial<Record<AuthProvider, string>> = {
  github_copilot: COPILOT_API_HOST,
  codex_oauth: "chatgpt.com/backend-api/codex",
};

export interface AccountUser {
  app: AppId;
  id: string;
  name: string;
  // Bound to the account rather than following the default.
  bound: boolean;
}

const obj = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {});

/** Whether a provider without a binding uses the vendor's default account. */
function followsDefault(app: AppId, p: Provider, vendor: AuthProvider): boolean {
  // Copilot CLI's own providers and Codex's official logins use their client's sign-in, never the default.
  const rule = APPS[app].accountUsers;
  if (!rule || rule === "boundOnly" || (rule === "typeUnlessOfficial" && p.category === "official")) return false;
  const meta = obj(p.meta);
  if (meta.providerType === vendor) return true;
  if (rule !== "typeOrBaseUrl") return false;
  const mark = VENDOR_API_MARK[vendor];
  const base = obj(obj(p.settingsConfig).env).ANTHROPIC_BASE_URL;
  return !!mark && typeof base === "string" && base.includes(mark);
}

/**
 * The providers that use `accountId` of `vendor`: bound ones, and, when `isDefault`, those
 * following the default. `lists` holds each app's providers by id.
 */
export function accountUsers(
  lists: Partial<Record<AppId, Record<string, Provider>>>, vendor: AuthProvider, accountId: string, isDefault: boolean,
): AccountUser[] {
  const out: AccountUser[] = [];
  for (const app of ACCOUNT_USER_APPS) {
    for (const p of Object.values(lists[app] ?? {})) {
      const bound = boundAccount(obj(p.meta), vendor);
      if (bound === accountId) out.push({ app, id: p.id, name: p.name, bound: true });
      else if (!bound && isDefault && followsDefault(app, p, vendor)) out.push({ app, id: p.id, name: p.name, bound: false });
    }
  }
  return out;
}

/** "App: name, name" lines, one per app, in the order of the users. */
export function usersByApp(users: AccountUser[], appName: (app: AppId) => string): string[] {
  const groups = new Map<AppId, string[]>();
  for (const u of users) groups.set(u.app, [...(groups.get(u.app) ?? []), u.name]);
  return [...groups].map(([app, names]) => `${appName(app)}: ${names.join(", ")}`);
}

/**
 * The removal dialog's lists: with other accounts left, the bound users stop working and the
 * default's followers move to the new default; with none left, every user stops working.
 */
export function removalGroups(users: AccountUser[], othersLeft: boolean): { stopping: AccountUser[]; moving: AccountUser[] } {
  if (!othersLeft) return { stopping: users, moving: [] };
  return { stopping: users.filter((u) => u.bound), moving: users.filter((u) => !u.bound) };
}

/** One account of a vendor to remove, or every account of it (`all`). */
export type AccountRemoval =
  | { vendor: AuthProvider; account: ManagedAuthAccount }
  | { vendor: AuthProvider; all: ManagedAuthAccount[] };

/** The providers the removal affects, grouped as the dialog lists them. */
export function removalLists(
  removal: AccountRemoval, lists: Partial<Record<AppId, Record<string, Provider>>>, accountsLeft: readonly ManagedAuthAccount[],
): { users: AccountUser[]; stopping: AccountUser[]; moving: AccountUser[] } {
  if ("all" in removal) {
    // Every account goes: each provider using any of them stops, listed once.
    const byKey = new Map<string, AccountUser>();
    for (const a of removal.all)
      for (const u of accountUsers(lists, removal.vendor, a.id, a.is_default)) if (!byKey.has(`${u.app}/${u.id}`)) byKey.set(`${u.app}/${u.id}`, u);
    const users = [...byKey.values()];
    return { users, stopping: users, moving: [] };
  }
  const { account } = removal;
  const users = accountUsers(lists, removal.vendor, account.id, account.is_default);
  return { users, ...removalGroups(users, accountsLeft.some((a) => a.id !== account.id)) };
}
