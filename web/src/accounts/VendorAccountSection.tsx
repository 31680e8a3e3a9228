// One vendor's section of the accounts centre for the sign-ins of the unified commands
// (GitHub Copilot, ChatGPT, xAI, Antigravity): the header with "Add account", the account rows with their
// menu of default, sign-in-again and delete actions, the removal of all accounts, and a running
// sign-in with its code. The frame
// around it (preference card, removal dialog, users of an account) hosts it.
import { useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { formatDate } from "../lib/dates";
import { authApi, type AuthProvider } from "../lib/api/accounts";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { Button } from "../components/ui";
import { RawDetails } from "../components/ErrorNote";
import { toast } from "../components/toast";
import { showOpenFailed } from "../lib/openFailed";
import { AccountQuota } from "../providers/quota/CardQuota";
import { managedStatusQuery, needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import { readOpenBrowser } from "./openBrowserPreference";
import type { SignInState } from "./signInFlow";
import { useVendorSignIn } from "./useVendorSignIn";
import { SignInFailedPanel } from "./SignInFailure";
import { DEFAULT_TEXTS } from "../i18n/defaultTexts";
import { AccountCard, accountCardAvatar, accountCardBadge, accountCardDetail, accountCardName, accountCardNote, accountCardRow } from "./AccountCard";
import { AccountRowMenu, type AccountRowAction } from "./AccountRowMenu";

export type UnifiedVendor = Extract<AuthProvider, "github_copilot" | "xai_oauth" | "codex_oauth" | "agy_oauth">;

export interface AccountUsers {
  count: number;
  names: string[];
}

export interface VendorAccountSectionProps {
  provider: UnifiedVendor;
  service: string;
  help: string;
  empty: string;
  // The row's detail line before "Used by…": Copilot the domain, the others the sign-in date
  // or the note that the account must sign in again.
  details: (account: ManagedAuthAccount) => string[];
  notice?: (migrationError: string) => string;
  // Copilot asks for the deployment first; it hands back the domain (null: public GitHub).
  chooseDomain?: (start: (domain: string | null) => void) => ReactNode;
  // A control of the vendor in the header (ChatGPT: the login method).
  control?: ReactNode;
  loginMethod?: string;
  // Accounts that must sign in again may do so in place (the vendor signs in the same account).
  reauth?: boolean;
  // Each account's quota beside it (never refreshed by itself here).
  quota?: boolean;
  // The vendor's own text for an error of its sign-in, when it has one.
  errorMessage?: (message: string) => string;
  usersOf?: (account: ManagedAuthAccount) => AccountUsers;
  // The vendor's own words for the default account and for making one the default.
  defaultLabel?: string;
  setDefaultLabel?: string;
  // After an account became the default (Antigravity tells whether the client took it at once).
  onDefaultSet?: (account: ManagedAuthAccount) => void | Promise<void>;
  onRemove?: (account: ManagedAuthAccount) => void;
  // The removal of every account of the vendor, offered from two accounts on.
  onRemoveAll?: (accounts: ManagedAuthAccount[]) => void;
}

/** The sign-in date of an account as rows show it. */
export function signedInOn(t: (key: string, o?: Record<string, unknown>) => string, account: ManagedAuthAccount, lang: string): string {
  return t("authCenter.signedInOn", { date: formatDate(account.authenticated_at * 1000, lang) });
}

export function VendorAccountSection(props: VendorAccountSectionProps) {
  const { t } = useTranslation();
  const status = useQuery(managedStatusQuery(props.provider));
  const signIn = useVendorSignIn(props.provider, props.service, props.loginMethod);
  const [choosing, setChoosing] = useState(false);
  const { refetch, busy, state: flowState, last } = signIn;
  const startSignIn = (domain: string | null, targetAccountId: string | null = null) => {
    setChoosing(false);
    signIn.start(domain, targetAccountId);
  };

  const setDefault = async (account: ManagedAuthAccount) => {
    let done = false;
    try {
      await authApi.setDefaultAccount(props.provider, account.id);
      done = true;
    } catch (e) {
      toast.error(errorText(e));
    }
    await refetch();
    if (done) await props.onDefaultSet?.(account);
  };

  const accounts = status.data?.accounts ?? [];
  const rowActions = (account: ManagedAuthAccount): AccountRowAction[] => {
    const actions: AccountRowAction[] = [];
    if (!account.is_default && !needsSignIn(account))
      actions.push({ label: props.setDefaultLabel ?? t("authCenter.setDefault"), onSelect: () => void setDefault(account) });
    if (props.reauth)
      actions.push({
        label: t("accountsCentre.signInAgain"), onSelect: () => startSignIn(null, account.id),
        disabled: busy, reason: t("authCenter.busyHint"),
      });
    if (props.onRemove)
      actions.push({ label: t("authCenter.removeAccount"), onSelect: () => props.onRemove?.(account), danger: true });
    return actions;
  };
  return (
    <AccountCard service={props.service} help={props.help} testId={props.provider} control={<>
      {props.control}
      {status.isSuccess && (
        <Button size="sm" disabled={busy} onClick={() => (props.chooseDomain ? setChoosing(true) : startSignIn(null))}>
          {t("authCenter.addAccount")}
        </Button>
      )}
    </>}>
      {choosing && props.chooseDomain?.(startSignIn)}
      {status.data?.migration_error && props.notice && (
        <div role="alert" className="px-4 text-caption text-[var(--warning)]">
          <p>{props.notice(errorText(status.data.migration_error))}</p>
          <RawDetails text={status.data.migration_error} headline={errorText(status.data.migration_error)} />
        </div>
      )}
      {status.isPending && <p className="px-4 py-2 text-caption text-fg-3">{t("authCenter.statusLoading")}</p>}
      {status.isError && (
        <p className="px-4 py-2 text-caption text-danger-text">
          {errorText(status.error)} <Button size="sm" variant="link" onClick={() => void status.refetch()}>{t("authCenter.retry")}</Button>
        </p>
      )}
      {status.isSuccess && accounts.length === 0 && !busy && (
        <p className={accountCardNote}>{props.empty}</p>
      )}
      <ul>
        {accounts.map((account) => {
          const users = props.usersOf?.(account);
          const detail = [...props.details(account)];
          if (users && users.count > 0) detail.push(t("managedAuth.usedBy", { count: users.count }));
          return (
            <li key={account.id} className={accountCardRow}
              data-testid={`account-row-${account.id}`}>
              <span aria-hidden className={accountCardAvatar}>
                {account.avatar_url ? <img src={account.avatar_url} alt="" className="size-8 rounded-full" />
                  : account.login.charAt(0).toUpperCase()}
              </span>
              <span className="min-w-0 flex-1">
                <span className={accountCardName}>
                  <span className="truncate font-medium text-fg-1" title={account.login}>{account.login}</span>
                  {account.is_default && <span className={accountCardBadge}>{props.defaultLabel ?? t("authCenter.default")}</span>}
                  {needsSignIn(account) && <span className="shrink-0 text-caption text-[var(--warning)]">{t("authCenter.needsReauth")}</span>}
                </span>
                <span className={accountCardDetail}
                  title={users && users.count > 0 ? t("managedAuth.usedByTitle", { names: users.names.join(t("common.listSeparator")) }) : undefined}>
                  {detail.join(" · ")}
                </span>
              </span>
              {props.quota && !needsSignIn(account) && (
                <span className="w-[240px] shrink-0" data-testid="account-quota-cell">
                  <AccountQuota provider={{ id: account.id, name: account.login }} current={false}
                    authProvider={props.provider} accountId={account.id} loadingKey="authCenter.quota.loading" manual />
                </span>
              )}
              {props.reauth && needsSignIn(account) && (
                <Button size="sm" variant="outline" disabled={busy} title={busy ? t("authCenter.busyHint") : undefined}
                  onClick={() => startSignIn(null, account.id)}>{t("accountsCentre.signInAgain")}</Button>
              )}
              <AccountRowMenu actions={rowActions(account)} />
            </li>
          );
        })}
      </ul>
      {props.onRemoveAll && accounts.length >= 2 && (
        <div className="border-t border-line px-4 py-2">
          <Button size="sm" variant="link" className="text-danger-text" data-testid="remove-all-accounts"
            onClick={() => props.onRemoveAll?.(accounts)}>
            {t("accountsManage.deleteAll", { service: props.service })}
          </Button>
        </div>
      )}
      <SignInProgress state={flowState} service={props.service} reauth={last.target !== null}
        errorMessage={props.errorMessage} onCancel={signIn.stop}
        onRetry={() => startSignIn(last.domain, last.target)} onClose={signIn.close} />
    </AccountCard>
  );
}

export function SignInProgress({ state, service, reauth, errorMessage, onCancel, onRetry, onClose }: {
  state: SignInState; service: string; reauth: boolean; errorMessage?: (message: string) => string;
  onCancel: () => void; onRetry: () => void; onClose: () => void;
}) {
  const { t } = useTranslation();
  if (state.kind === "polling") {
    const { reply } = state;
    const opened = state.opened ?? readOpenBrowser();
    const copy = (text: string) => void authApi.copyText(text).catch((e) => toast.error(errorText(e)));
    return (
      <div className="flex flex-col gap-2 border-t border-line px-4 py-3 text-caption text-fg-2" role="status"
        data-testid="sign-in-pending">
        <p>{reauth ? t("authCenter.pending.reauth", { service }) : t("authCenter.pending.add", { service })}</p>
        {state.openError !== undefined ? (
          <div className="flex flex-col gap-1" data-testid="sign-in-open-failed">
            <p className="text-danger-text">{t("signinVendors.pending.openFailed")}</p>
            <a href={reply.verification_uri} target="_blank" rel="noreferrer noopener" className="break-all text-action-text underline"
              data-testid="sign-in-link">{reply.verification_uri}</a>
            {state.openError ? (
              <details className="text-fg-3">
                <summary className="cursor-default select-none">{t("appErrors.details")}</summary>
                <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-words font-mono text-xs">{state.openError}</pre>
              </details>
            ) : null}
          </div>
        ) : null}
        {/* A code is entered on a page that opened only when one did: a copied link is opened by the user first. */}
        {reply.user_code ? (
          <>
            {state.openError === undefined && !opened ? <p>{t("accountsCentre.linkCopiedNote")}</p> : null}
            <p>
              {t(state.openError !== undefined || !opened ? "signinVendors.pending.enterCodeByHand" : "authCenter.pending.enterCode")}{" "}
              <code className="font-mono text-strong text-fg-1" data-testid="sign-in-user-code">{reply.user_code}</code>
            </p>
          </>
        ) : state.openError === undefined ? (
          <p>{t(opened ? "accountsCentre.pageOpened" : "accountsCentre.linkCopiedNote")}</p>
        ) : null}
        <div className="flex flex-wrap gap-1.5">
          {reply.user_code ? <Button size="sm" variant="outline" onClick={() => copy(reply.user_code)}>{t("signinVendors.pending.copyCode")}</Button> : null}
          <Button size="sm" variant="outline" onClick={() => copy(reply.verification_uri)}>{t("signinVendors.pending.copyLink")}</Button>
          <Button size="sm" variant="outline" onClick={() => void settingsApi.openExternal(reply.verification_uri).catch((e) => showOpenFailed("address", reply.verification_uri, e))}>
            {t(reply.user_code ? "signinVendors.pending.openPage" : "accountsCentre.reopen")}
          </Button>
          <Button size="sm" variant="ghost" onClick={onCancel}>{t("signinVendors.pending.cancel")}</Button>
        </div>
      </div>
    );
  }
  if (state.kind === "error") {
    const mapped = state.expired ? t("codexOauth.loginExpired", { defaultValue: DEFAULT_TEXTS["codexOauth.loginExpired"] }) : errorMessage?.(state.message);
    return (
      <SignInFailedPanel raw={state.message} vendor={service} shown={mapped !== state.message ? mapped : undefined} onRetry={onRetry} onClose={onClose}>
        {state.expired ? <p className="text-fg-2">{mapped}</p> : undefined}
      </SignInFailedPanel>
    );
  }
  return null;
}
