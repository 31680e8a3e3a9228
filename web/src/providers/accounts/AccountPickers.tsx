// The account pickers the Claude and Codex forms show for the signed-in routes, and the model
// fetch of those routes. An account comes only from the vendor's sign-in status; while that is
// loading, failed or signed out the picker says so and the form refuses to save.
import { askAgain } from "../../lib/transport";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { type AppId, APPS, HIDDEN_APPS } from "../../lib/apps";
import { hostKindOf } from "../../shell/windowChrome";
import { authApi } from "../../lib/api/accounts";
import type { FetchedModel } from "../../lib/api/providers";
import { errorText } from "../../lib/errorText";
import type { FormValues } from "../../lib/providers/form";
import {
  ROUTE_VENDOR, accountModels, chosenAccountGone, copilotUsable, effectiveAccount, routeModelTexts, type AccountStatus, type AuthVendor, type ManagedAccount, type Route,
} from "../../lib/providers/routes";
import { Button, Select, Switch, cx } from "../../components/ui";
import { useWindowPlacement } from "../../components/windowPlacement";
import { useInSheetDismiss } from "../../lib/usePopover";
import { toast } from "../../components/toast";
import { Field } from "../fields";
import { showRouteModelsFailed } from "../fetchFailure";
import { useAccountStatus } from "./status";
import { openAccountsCentre } from "../../accounts/accountsSheet";
import { useClearOnRemoval } from "../../accounts/accountRemovals";
import { XaiPickerAccounts } from "../../accounts/XaiPickerAccounts";
import { claudeHelpKey, claudeLoginSwitchQuery } from "../../accounts/claude/claudeAccounts";

type Patch = (p: Partial<FormValues>) => void;

const MANAGE = "__manage__";
const NONE = "__none__";

/** The texts of a vendor's status lines. */
const STATUS_TEXTS: Record<AuthVendor, { loading: string; failed: string; signedOut: string }> = {
  github_copilot: { loading: "copilot.statusLoading", failed: "copilot.statusLoadFailed", signedOut: "copilot.loginRequired" },
  codex_oauth: { loading: "codexOauth.statusLoading", failed: "codexOauth.statusLoadFailed", signedOut: "codexOauth.loginRequired" },
  xai_oauth: { loading: "xaiOauth.statusLoading", failed: "xaiOauth.statusLoadFailed", signedOut: "xaiOauth.notAuthenticated" },
  claude_official: {
    loading: "provider.form.claudeAccount.statusLoading", failed: "provider.form.claudeAccount.statusLoadFailed",
    signedOut: "provider.form.claudeAccount.none",
  },
};

/** The accounts centre, where accounts are added, opens over the form at the vendor's section. */
function useOpenAccounts(vendor: AuthVendor) {
  return () => openAccountsCentre(vendor);
}

/** Loading, failure (with its reason and a retry) or the signed-out note; null once accounts can be chosen. */
function StatusLine({ vendor, query }: { vendor: AuthVendor; query: ReturnType<typeof useAccountStatus> }) {
  const { t } = useTranslation();
  const texts = STATUS_TEXTS[vendor];
  const line = (tone: string, children: ReactNode) => (
    <div className={`mb-1.5 text-caption ${tone}`} role="status" data-testid={`account-status-${vendor}`}>{children}</div>
  );
  if (query.status === "error") {
    return line("text-danger-text", (
      <>
        {t(texts.failed)}
        {errorText(query.error) ? <span className="block text-fg-3">{errorText(query.error)}</span> : null}
        <Button size="sm" variant="link" onClick={() => {
          askAgain("auth_get_status");
          void query.refetch();
        }}>{t("common.retry")}</Button>
      </>
    ));
  }
  if (!query.data) return line("text-fg-3", t(texts.loading));
  if (!query.data.authenticated || query.data.accounts.length === 0) return line("text-[var(--warning)]", t(texts.signedOut));
  return null;
}

const accountsOf = (s: AccountStatus | undefined) => s?.accounts ?? [];

/**
 * A choice whose account was deleted (heard from the removal at once, or seen missing from the
 * loaded status when it went elsewhere) is dropped with `clear`: the form never saves a binding
 * to an account that no longer exists.
 */
function useDropDeletedChoice(vendor: AuthVendor, status: AccountStatus | undefined, chosen: string | null, clear: () => void) {
  useClearOnRemoval(vendor, chosen, clear);
  const gone = chosenAccountGone(status, chosen);
  const latestClear = useRef(clear);
  latestClear.current = clear;
  useEffect(() => {
    if (gone) latestClear.current();
  }, [gone]);
}

/** The account's picture, else the first letter of its login in upper case. */
function AccountAvatar({ account, small = false, testId = "picker-account-avatar" }: { account: ManagedAccount; small?: boolean; testId?: string }) {
  const size = small ? "size-6 text-caption" : "size-8";
  return (
    <span aria-hidden className={`grid ${size} shrink-0 place-items-center self-center rounded-full bg-subtle text-fg-2`}
      data-testid={testId}>
      {account.avatarUrl ? <img src={account.avatarUrl} alt="" className={`${size} rounded-full`} /> : account.login.charAt(0).toUpperCase()}
    </span>
  );
}

/**
 * A choice among accounts that shows each one with its picture beside its login, which the
 * options of a native select cannot draw: a button with the choice, and its list placed in the
 * window (the form scrolls in its sheet). The list stays in the page while closed (hidden);
 * a press outside, Escape or a choice closes it, and the arrow keys move through it.
 */
function AccountListbox({ label, value, noneLabel, accounts, disabled, onChange, testId }: {
  label: string; value: string; noneLabel: string; accounts: readonly ManagedAccount[]; disabled: boolean;
  onChange: (accountId: string) => void; testId: string;
}) {
  const [open, setOpen] = useState(false);
  const [width, setWidth] = useState<number | undefined>(undefined);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const at = useWindowPlacement(open, box, list, "start");
  // The list takes Escape: the sheet around the form stays open.
  useInSheetDismiss(open, box, () => setOpen(false), {
    onOpen: () => (list.current?.querySelector<HTMLElement>("[aria-selected=true]") ?? list.current?.querySelector<HTMLElement>("[role=option]"))?.focus(),
    onEscape: () => box.current?.querySelector<HTMLElement>("[aria-haspopup=listbox]")?.focus(),
  });
  const show = () => {
    setWidth(box.current?.offsetWidth);
    setOpen(true);
  };
  const move = (e: React.KeyboardEvent) => {
    const items = [...(list.current?.querySelectorAll<HTMLElement>("[role=option]") ?? [])];
    const here = items.indexOf(document.activeElement as HTMLElement);
    const next = e.key === "ArrowDown" ? Math.min(here + 1, items.length - 1) : e.key === "ArrowUp" ? Math.max(here - 1, 0)
      : e.key === "Home" ? 0 : e.key === "End" ? items.length - 1 : null;
    if (next === null) return;
    e.preventDefault();
    items[next]?.focus();
  };
  const chosen = value ? accounts.find((a) => a.id === value) : undefined;
  const options = [{ id: "", account: null as ManagedAccount | null }, ...accounts.map((a) => ({ id: a.id, account: a }))];
  return (
    <div className="relative min-w-0 flex-1" ref={box}>
      <button type="button" aria-haspopup="listbox" aria-expanded={open} aria-label={label} disabled={disabled} data-testid={testId}
        onClick={() => (open ? setOpen(false) : show())}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" && !open) {
            e.preventDefault();
            show();
          }
        }}
        className="flex h-control w-full items-center gap-2 rounded-control border border-line bg-surface px-2 text-left text-body text-fg-1 disabled:opacity-45">
        <span className="min-w-0 flex-1 truncate">{chosen ? chosen.login : value || noneLabel}</span>
        <span aria-hidden className="text-fg-3">▾</span>
      </button>
      <div ref={list} role="listbox" aria-label={label} hidden={!open} data-testid={`${testId}-list`} onKeyDown={move}
        style={at ? { top: at.top, left: at.left, minWidth: width } : { visibility: "hidden", minWidth: width }}
        className="fixed z-30 max-h-72 overflow-auto rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
        {options.map((o) => (
          <button key={o.id || "none"} type="button" role="option" aria-selected={o.id === value}
            onClick={() => {
              setOpen(false);
              onChange(o.id);
            }}
            className={cx("flex w-full items-center gap-2 rounded-control px-2 py-1 text-left text-body hover:bg-subtle focus:bg-subtle",
              o.id === value ? "font-semibold text-action-text" : "text-fg-1")}>
            {o.account ? <AccountAvatar account={o.account} small testId="picker-option-avatar" /> : null}
            <span className="min-w-0 truncate">{o.account ? o.account.login : noneLabel}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

function CopilotPicker({ values, onChange }: { values: FormValues; onChange: Patch }) {
  const { t } = useTranslation();
  const query = useAccountStatus("github_copilot");
  const openAccounts = useOpenAccounts("github_copilot");
  useDropDeletedChoice("github_copilot", query.data, values.accountId, () => onChange({ accountId: "" }));
  // The account in use (the default one when none is chosen) stands beside the choice.
  const inUse = query.data ? effectiveAccount(query.data, values.accountId || null) : null;
  return (
    <Field label={t("copilot.githubAccount")}>
      <StatusLine vendor="github_copilot" query={query} />
      <div className="flex gap-1.5">
        {inUse ? <AccountAvatar account={inUse} /> : null}
        <AccountListbox label={t("copilot.githubAccount")} value={values.accountId ?? ""} noneLabel={t("copilot.useDefaultAccount")}
          accounts={accountsOf(query.data)} disabled={!query.data} testId="copilot-account"
          onChange={(accountId) => onChange({ accountId })} />
        <Button variant="outline" onClick={openAccounts}>{t("copilot.manageAccounts")}</Button>
      </div>
    </Field>
  );
}

/**
 * The ChatGPT picker: for ChatGPT-backed Claude the default account may be used; for Codex's own
 * login the "none" choice keeps Codex's sign-in and an explicit choice is required.
 */
function ChatGptPicker({ values, onChange, codexLogin }: { values: FormValues; onChange: Patch; codexLogin: boolean }) {
  const { t } = useTranslation();
  const query = useAccountStatus("codex_oauth");
  const openAccounts = useOpenAccounts("codex_oauth");
  const accounts = accountsOf(query.data);
  const chosen = values.accountId;
  // A chosen account that is gone from the sign-ins is cleared: the Codex login then asks for
  // an explicit choice again, the others use the default account.
  useDropDeletedChoice("codex_oauth", query.data, chosen, () => onChange({ accountId: codexLogin ? null : "" }));
  const selected = chosen ? accounts.find((a) => a.id === chosen) : undefined;
  const value = chosen === null ? "" : chosen === "" ? NONE : chosen;
  return (
    <Field label={t("codexOauth.accountToUse")}>
      {codexLogin && chosen === "" ? null : <StatusLine vendor="codex_oauth" query={query} />}
      <Select className="w-full" value={value} aria-label={t("codexOauth.accountToUse")} data-testid="chatgpt-account"
        onChange={(e) => {
          if (e.target.value === MANAGE) openAccounts();
          else onChange({ accountId: e.target.value === NONE ? "" : e.target.value });
        }}>
        {chosen === null ? <option value="" disabled>{t("codexOauth.officialAccountPlaceholder")}</option> : null}
        <option value={NONE}>{t(codexLogin ? "codexOauth.useCodexLogin" : "codexOauth.useDefaultAccount")}</option>
        {accounts.map((a) => (
          <option key={a.id} value={a.id}>{a.needsReauth ? `${a.login} · ${t("codexOauth.reauthBadge")}` : a.login}</option>
        ))}
        {/* Opening the accounts is no choice of the form's. */}
        <option value={MANAGE} data-unsaved-ignore>{t("codexOauth.addOrManageAccounts")}</option>
      </Select>
      {selected?.needsReauth ? (
        <p className="mt-1 text-caption text-[var(--warning)]">{t("codexOauth.reauthSelectHint")}{" "}
          <Button size="sm" variant="link" onClick={openAccounts}>{t("codexOauth.reauthNow")}</Button>
        </p>
      ) : null}
      {!codexLogin ? (
        <label className="mt-2 flex items-center gap-2 text-caption">
          <Switch checked={values.codexFastMode} label={t("codexOauth.fastMode")} onChange={(codexFastMode) => onChange({ codexFastMode })} />
          <span className="flex flex-col">
            <span className="text-fg-2">{t("codexOauth.fastMode")}</span>
            <span className="text-fg-3" data-testid="chatgpt-fast-mode-description">{t("codexOauth.fastModeDescription")}</span>
          </span>
        </label>
      ) : null}
    </Field>
  );
}

function XaiPicker({ values, onChange }: { values: FormValues; onChange: Patch }) {
  const { t } = useTranslation();
  const query = useAccountStatus("xai_oauth");
  const accounts = accountsOf(query.data);
  const openAccounts = useOpenAccounts("xai_oauth");
  useDropDeletedChoice("xai_oauth", query.data, values.accountId, () => onChange({ accountId: "" }));
  const badge = !query.data ? null : accounts.some((a) => a.needsReauth) ? t("xaiOauth.reauthRequired")
    : query.data.authenticated && accounts.length ? t("xaiOauth.accountCount", { count: accounts.length }) : t("xaiOauth.notAuthenticated");
  return (
    <Field label={t("xaiOauth.account")}>
      {badge ? <span className="mb-1.5 inline-block rounded-full border border-line px-2 text-caption text-fg-2">{badge}</span> : null}
      {query.data && query.data.authenticated && accounts.length ? null : <StatusLine vendor="xai_oauth" query={query} />}
      <div className="flex gap-1.5">
        <Select className="w-full" value={values.accountId ?? ""} aria-label={t("xaiOauth.account")} data-testid="xai-account"
          disabled={!query.data} onChange={(e) => onChange({ accountId: e.target.value })}>
          <option value="">{t("xaiOauth.useDefaultAccount")}</option>
          {accounts.map((a) => <option key={a.id} value={a.id} disabled={a.needsReauth}>{a.login}</option>)}
        </Select>
        <Button variant="outline" onClick={openAccounts}>{t("xaiOauth.manageAccounts")}</Button>
      </div>
      <XaiPickerAccounts />
    </Field>
  );
}

/** The Claude account of an official Claude provider; empty follows Claude Code's own login. */
export function ClaudeAccountPicker({ values, onChange }: { values: FormValues; onChange: Patch }) {
  const { t } = useTranslation();
  const query = useAccountStatus("claude_official");
  const openAccounts = useOpenAccounts("claude_official");
  const accounts = accountsOf(query.data);
  // A saved account missing from this computer stays and is flagged; one deleted while the form
  // is open is dropped, so that the form follows Claude Code's login again.
  useClearOnRemoval("claude_official", values.claudeAccountId, () => onChange({ claudeAccountId: "" }));
  const missing = !!query.data && values.claudeAccountId !== "" && !accounts.some((a) => a.id === values.claudeAccountId);
  // Where QuvixHub cannot switch Claude Code's sign-in, the field says so rather than promising
  // that the chosen account will be used.
  const loginSwitch = useQuery(claudeLoginSwitchQuery());
  return (
    <Field label={t("provider.form.claudeAccount.label")} hint={t(claudeHelpKey(loginSwitch.data))}
      error={missing ? t("provider.form.claudeAccount.missing") : null}>
      {query.status === "error" || !query.data ? <StatusLine vendor="claude_official" query={query} /> : null}
      <div className="flex gap-1.5">
        <Select className="w-full" value={values.claudeAccountId} aria-label={t("provider.form.claudeAccount.label")}
          data-testid="claude-account" onChange={(e) => onChange({ claudeAccountId: e.target.value })}>
          <option value="">{t("provider.form.claudeAccount.default")}</option>
          {missing ? <option value={values.claudeAccountId}>{values.claudeAccountId}</option> : null}
          {/* An account whose sign-in ran out (marked, or past its expiry) cannot be chosen until it signs in again. */}
          {accounts.map((a) => (
            <option key={a.id} value={a.id} disabled={a.needsReauth || (a.loginExpiresAt !== undefined && a.loginExpiresAt <= Date.now())}>
              {a.login}
            </option>
          ))}
        </Select>
        <Button variant="outline" onClick={openAccounts}>{t("provider.form.claudeAccount.manage")}</Button>
      </div>
    </Field>
  );
}

/**
 * Whether an Antigravity provider offers an account: only where the accounts centre has the
 * Antigravity section (macOS, the client not hidden), since nowhere else can agy's sign-in be
 * read or switched.
 */
export function agyAccountsShown(mac = hostKindOf(typeof navigator === "undefined" ? "" : navigator.userAgent) === "mac",
  hidden: ReadonlySet<AppId> = HIDDEN_APPS): boolean {
  return mac && !hidden.has("agy");
}

/** The Google account of an official Antigravity provider; empty follows agy's current sign-in. */
export function AgyAccountPicker({ values, onChange }: { values: FormValues; onChange: Patch }) {
  const { t } = useTranslation();
  const query = useAccountStatus("agy_oauth");
  const accounts = accountsOf(query.data);
  // As with Claude: a saved account missing from this computer stays and is named; one deleted
  // while the form is open is dropped, so that the provider follows agy's sign-in again.
  useClearOnRemoval("agy_oauth", values.agyAccountId, () => onChange({ agyAccountId: "" }));
  const missing = !!query.data && values.agyAccountId !== "" && !accounts.some((a) => a.id === values.agyAccountId);
  return (
    <Field label={t("provider.form.agy.account")} error={missing ? t("provider.form.agy.accountMissing") : null}>
      <div className="flex gap-1.5">
        <Select className="w-full" value={values.agyAccountId} aria-label={t("provider.form.agy.account")}
          data-testid="agy-account" onChange={(e) => onChange({ agyAccountId: e.target.value })}>
          <option value="">{t("provider.form.agy.accountFollow")}</option>
          {missing ? <option value={values.agyAccountId}>{values.agyAccountId}</option> : null}
          {accounts.map((a) => <option key={a.id} value={a.id} disabled={a.needsReauth && a.id !== values.agyAccountId}>{a.login}</option>)}
        </Select>
        <Button variant="outline" onClick={() => openAccountsCentre("agy_oauth")}>{t("provider.form.claudeAccount.manage")}</Button>
      </div>
    </Field>
  );
}

/** The picker of the route: Copilot, ChatGPT (Claude's route or Codex's own login) or xAI. */
export function RouteAccountPicker({ route, values, onChange }: { route: Route; values: FormValues; onChange: Patch }) {
  if (route === "copilot") return <CopilotPicker values={values} onChange={onChange} />;
  if (route === "xai") return <XaiPicker values={values} onChange={onChange} />;
  return <ChatGptPicker values={values} onChange={onChange} codexLogin={route === "codexOfficial"} />;
}

/**
 * Fetches the models of the route's account (the same shape as the key-based fetch). A route
 * that is not signed in is refused with its text before anything is sent; only the latest
 * request counts, and a change of route or account drops the list.
 */
export function useRouteModelFetch(app: AppId, route: Route | null, accountId: string | null, codexFormat = "auto") {
  const { t } = useTranslation();
  const vendor = route ? ROUTE_VENDOR[route] : "github_copilot";
  const query = useAccountStatus(vendor, route !== null && route !== "codexOfficial");
  const [models, setModels] = useState<FetchedModel[] | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  const signedIn = !!query.data && query.data.authenticated && query.data.accounts.length > 0;
  useEffect(() => {
    seq.current++;
    setModels(null);
    setLoading(false);
  }, [route, accountId, signedIn, codexFormat]);
  const fetchModels = async () => {
    if (!route) return;
    const texts = routeModelTexts(route, app);
    if (!query.data || !signedIn || !effectiveAccount(query.data, accountId || null)) {
      toast.error(t(texts.loginRequired));
      return;
    }
    const mine = ++seq.current;
    setLoading(true);
    try {
      const account = accountId || null;
      const raw = route === "copilot"
        ? account ? await authApi.copilotGetModelsForAccount(account) : await authApi.copilotGetModels()
        : route === "xai" ? await authApi.xaiOauthModels(account) : await authApi.codexOauthModels(account);
      if (mine !== seq.current) return;
      const all = accountModels(raw);
      // Codex reaches Copilot in one format: only the models served in it are offered.
      const list = APPS[app].copilotRouteOneFormat && route === "copilot" ? copilotUsable(all, codexFormat) : all;
      setModels(list);
      if (list.length) toast.success(t("providerForm.fetchModelsSuccess", { count: list.length }));
      else toast.info(t(all.length ? "copilot.noModelsForApiFormat" : texts.empty));
    } catch (e) {
      if (mine !== seq.current) return;
      showRouteModelsFailed(route, app, e);
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  return { models, loading, fetchModels };
}
