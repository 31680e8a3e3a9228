// The Claude section of the accounts centre: the stored subscription accounts with their
// plan and sign-in expiry, adding one through Claude Code's own sign-in (its link, and a box
// for the code or final address when the browser does not come back), and deleting one
// through the removal dialog the frame opens.
import { ErrorNote } from "../../components/ErrorNote";
import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { formatDate } from "../../lib/dates";
import { AccountCard, accountCardAvatar, accountCardDetail, accountCardName, accountCardNote, accountCardRow } from "../AccountCard";
import { AccountRowMenu, type AccountRowAction } from "../AccountRowMenu";
import type { AccountUsers } from "../VendorAccountSection";
import { authApi } from "../../lib/api/accounts";
import { Button } from "../../components/ui";
import { toast } from "../../components/toast";
import { errorText } from "../../lib/errorText";
import { managedStatusKey, managedStatusQuery, needsSignIn, type ManagedAuthStatus } from "../managedAccounts";
import { serialCancels, type DeviceCodeReply } from "../signInFlow";
import { DEFAULT_TEXTS } from "../../i18n/defaultTexts";
import { SignInFailedPanel } from "../SignInFailure";
import { programAnnounceActions } from "../announceActions";
import { announceSignIn, readOpenBrowser } from "../openBrowserPreference";
import { settingsApi } from "../../lib/api/settings";
import { showOpenFailed } from "../../lib/openFailed";
import {
  ClaudeSignIn, claudeLoginSwitchQuery, claudeSignInBlocked, claudeAccountDetails, claudeHelpKey, claudeOffersReauth, type ClaudeDetail, type ClaudeManagedAccount,
  type ClaudeSignInState,
} from "./claudeAccounts";

const PROVIDER = "claude_official" as const;

export function useClaudeDetailText() {
  const { t, i18n } = useTranslation();
  return (detail: ClaudeDetail): string => {
    switch (detail.key) {
      case "reauthNote": return t("authCenter.claude.reauthNote");
      case "loginMaybeExpired": return t("authCenter.claude.loginMaybeExpired");
      case "added": return t("claudeAccounts.added", { date: formatDate(detail.date, i18n.language) });
      case "loginExpiresOn": return t("authCenter.claude.loginExpiresOn", { date: formatDate(detail.date, i18n.language) });
    }
  };
}

export function ClaudeSection({ onRemove, usersOf, onOpenApps, openBrowser = readOpenBrowser, now = () => Date.now(), initialSignIn }: {
  onRemove?: (account: ClaudeManagedAccount) => void;
  // The providers using an account (for the rows' "Used by…").
  usersOf?: (account: ClaudeManagedAccount) => AccountUsers;
  onOpenApps?: () => void;
  // The open-browser preference, read when a sign-in starts (off: the link is only copied).
  openBrowser?: () => boolean;
  now?: () => number;
  // Tests render a running sign-in without driving it.
  initialSignIn?: ClaudeSignInState;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const status = useQuery(managedStatusQuery(PROVIDER));
  const loginSwitch = useQuery(claudeLoginSwitchQuery());
  const [signIn, setSignIn] = useState<ClaudeSignInState>(initialSignIn ?? { kind: "idle" });
  // How the running sign-in began: signing an expired account in again, and whether the page was opened or its link copied.
  const [attempt, setAttempt] = useState({ reauth: false, opened: true });
  const flowRef = useRef<ClaudeSignIn | null>(null);
  const detailText = useClaudeDetailText();
  const refetchStatus = () => client.invalidateQueries({ queryKey: managedStatusKey(PROVIDER) });
  // One queue for the section's life: its cancellations go out one after another.
  const [cancelInTurn] = useState(() => serialCancels((flowId) => authApi.cancelLogin(PROVIDER, flowId), refetchStatus));

  useEffect(() => () => flowRef.current?.cancel(), []);

  const start = (reauth = false) => {
    flowRef.current?.cancel();
    const opened = openBrowser();
    setAttempt({ reauth, opened });
    const flow = new ClaudeSignIn({
      start: (method) => authApi.startLogin(PROVIDER, null, null, method) as Promise<DeviceCodeReply>,
      poll: (flowId) => authApi.pollForAccount(PROVIDER, flowId),
      cancel: cancelInTurn,
      submitPaste: (flowId, pasted) => authApi.claudeAccountSubmitPaste(flowId, pasted),
      announce: (reply, open) => {
        if (flowRef.current !== flow) return;
        void announceSignIn(reply, open, programAnnounceActions(t));
      },
    }, (state) => {
      setSignIn(state);
      if (state.kind === "success") {
        announceClaudeSignIn(t, reauth);
        void refetchStatus().then(() => {
          if (flowRef.current === flow) setSignIn({ kind: "idle" });
        });
      }
    });
    flowRef.current = flow;
    void flow.start(opened);
  };

  // Claude Code's folder inside WSL cannot be signed in from here: no adding, no signing in again.
  const blocked = claudeSignInBlocked(loginSwitch.data);
  const accounts = ((status.data as ManagedAuthStatus | undefined)?.accounts ?? []) as ClaudeManagedAccount[];
  const nowMs = now();
  const busy = signIn.kind === "polling";
  // Claude keeps no default account: the menu signs an expired account in again and deletes.
  const rowActions = (account: ClaudeManagedAccount): AccountRowAction[] => {
    const actions: AccountRowAction[] = [];
    if (claudeOffersReauth(account, nowMs))
      actions.push({
        label: t("accountsCentre.signInAgain"), onSelect: () => start(true), disabled: busy || blocked,
        reason: blocked ? t("authCenter.claude.wslUnsupported") : t("authCenter.busyHint"),
      });
    if (onRemove) actions.push({ label: t("authCenter.removeAccount"), onSelect: () => onRemove(account), danger: true });
    return actions;
  };
  return (
    <AccountCard service={t("claudeAccounts.title")} help={t(claudeHelpKey(loginSwitch.data))} testId="claude_official" control={<>
      {status.isSuccess && <Button size="sm" onClick={() => start()} disabled={blocked}>{t("authCenter.addAccount")}</Button>}
    </>}>
      {blocked && <p className="px-4 pt-2 text-caption text-[var(--warning)]" role="note">{t("authCenter.claude.wslUnsupported")}</p>}
      {status.isPending && <p className={accountCardNote}>{t("authCenter.statusLoading")}</p>}
      {status.isError && (
        <div className="flex items-start gap-2 px-4 py-2 text-caption text-danger-text" role="alert">
          <ErrorNote error={status.error} className="flex-1" />
          <Button size="sm" variant="outline" onClick={() => void status.refetch()}>{t("authCenter.retry")}</Button>
        </div>
      )}
      {status.isSuccess && accounts.length === 0 && signIn.kind !== "polling" && (
        <p className={accountCardNote}>{t("claudeAccounts.empty")}</p>
      )}
      <ul>
        {accounts.map((account) => {
          const users = usersOf?.(account);
          const detail = claudeAccountDetails(account, nowMs).map(detailText);
          if (users && users.count > 0) detail.push(t("managedAuth.usedBy", { count: users.count }));
          return (
          <li key={account.id} className={accountCardRow}>
            <span aria-hidden className={accountCardAvatar}>
              {account.avatar_url ? <img src={account.avatar_url} alt="" className="size-8 rounded-full" />
                : account.login.charAt(0).toUpperCase()}
            </span>
            <span className="min-w-0 flex-1">
              <span className={accountCardName}>
                <span className="truncate font-medium" title={account.login}>{account.login}</span>
                {needsSignIn(account) && <span className="shrink-0 text-caption text-[var(--warning)]">{t("authCenter.needsReauth")}</span>}
              </span>
              <span className={accountCardDetail}
                title={users && users.count > 0 ? t("managedAuth.usedByTitle", { names: users.names.join(t("common.listSeparator")) }) : undefined}>
                {detail.join(" · ")}
              </span>
            </span>
            {claudeOffersReauth(account, nowMs) && status.isSuccess && (
              <Button size="sm" variant="outline" onClick={() => start(true)} disabled={blocked || signIn.kind === "polling"}
                title={signIn.kind === "polling" ? t("authCenter.busyHint") : undefined}>{t("accountsCentre.signInAgain")}</Button>
            )}
            <AccountRowMenu actions={rowActions(account)} />
          </li>
          );
        })}
      </ul>
      {/* One panel per sign-in: the next one starts with the paste box closed and empty. */}
      <ClaudeSignInPanel key={signIn.kind === "polling" ? signIn.reply.device_code : signIn.kind} state={signIn}
        reauth={attempt.reauth} opened={attempt.opened}
        onCancel={() => flowRef.current?.cancel()} onRetry={() => start(attempt.reauth)} onClose={() => setSignIn({ kind: "idle" })}
        onPaste={(text) => void flowRef.current?.submitPaste(text)} onOpenApps={onOpenApps} />
    </AccountCard>
  );
}

/** The toast of a finished Claude sign-in: a new account, or an expired one signed in again. */
export function announceClaudeSignIn(t: (key: string, o?: Record<string, unknown>) => string, reauth: boolean) {
  toast.success(t(reauth ? "authCenter.toast.reauthed" : "authCenter.toast.added", { service: t("claudeAccounts.title") }));
}

export function ClaudeSignInPanel({ state, reauth = false, opened = true, onCancel, onPaste, onOpenApps, onRetry, onClose }: {
  state: ClaudeSignInState;
  // An expired account signed in again rather than a new one added.
  reauth?: boolean;
  // The sign-in page was opened in the browser (else its link was only copied).
  opened?: boolean;
  onCancel: () => void;
  onRetry: () => void;
  onClose: () => void;
  onPaste: (text: string) => void;
  onOpenApps?: () => void;
}) {
  const { t } = useTranslation();
  const [pasteOpen, setPasteOpen] = useState(state.paste !== undefined);
  const [text, setText] = useState("");
  if (state.kind === "error") {
    return (
      <SignInFailedPanel raw={state.message} vendor={t("claudeAccounts.title")} tool="Claude Code" onOpenApps={onOpenApps} onRetry={onRetry} onClose={onClose}>
        {state.expired ? <p className="text-fg-2">{t("codexOauth.loginExpired", { defaultValue: DEFAULT_TEXTS["codexOauth.loginExpired"] })}</p> : undefined}
      </SignInFailedPanel>
    );
  }
  if (state.kind !== "polling") return null;
  const link = state.reply.verification_uri;
  return (
    // Laid out as every vendor's running sign-in, with the way back for a browser that did not return.
    <div className="flex flex-col gap-2 border-t border-line px-4 py-3 text-caption text-fg-2" role="status" data-testid="claude-sign-in-pending">
      <p>{reauth ? t("authCenter.pending.reauth", { service: t("claudeAccounts.title") }) : t("authCenter.pending.add", { service: t("claudeAccounts.title") })}</p>
      <p className="break-all font-mono text-fg-1">{link}</p>
      <p>{t(opened ? "accountsCentre.pageOpened" : "accountsCentre.linkCopiedNote")}</p>
      <div className="flex flex-wrap gap-1.5">
        <Button size="sm" variant="outline" onClick={() => void authApi.copyText(link).then(() => toast.success(t("common.copiedToClipboard")), (e) => toast.error(errorText(e)))}>{t("claudeAccounts.pending.copyLink")}</Button>
        <Button size="sm" variant="outline" onClick={() => void settingsApi.openExternal(link).catch((e) => showOpenFailed("address", link, e))}>{t("accountsCentre.reopen")}</Button>
        <Button size="sm" variant="ghost" onClick={onCancel}>{t("claudeAccounts.pending.cancel")}</Button>
      </div>
      {!pasteOpen && (
        <div><Button size="sm" variant="link" data-testid="claude-not-returned" onClick={() => setPasteOpen(true)}>{t("claudeAccounts.pending.notReturned")}</Button></div>
      )}
      {pasteOpen && (
        <form className="flex flex-col gap-1.5" onSubmit={(e) => { e.preventDefault(); onPaste(text); }}>
          <label className="flex flex-col gap-1">
            {t("authCenter.claude.pasteLabel")}
            <input className="h-control rounded-control border border-line bg-surface px-2 font-mono text-body text-fg-1" value={text}
              onChange={(e) => setText(e.target.value)} autoComplete="off" spellCheck={false} />
          </label>
          <div><Button size="sm" type="submit" disabled={!text.trim() || state.paste === "sending"}>{t("claudeAccounts.pasteSubmit")}</Button></div>
          {state.paste === "sent" && <p>{t("authCenter.claude.pasteSubmitted")}</p>}
          {typeof state.paste === "object" && <div role="alert"><ErrorNote error={state.paste.error} /></div>}
        </form>
      )}
    </div>
  );
}
