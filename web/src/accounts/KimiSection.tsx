// The Kimi Code section of the accounts centre: the accounts Kimi Code holds with their region
// and state, the one Kimi Code uses, and a device sign-in in the chosen region (an account
// signing in again keeps its own region). Kimi Code's own sign-in is only hidden from the list.
import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { ErrorNote } from "../components/ErrorNote";
import { AccountCard, accountCardAvatar, accountCardBadge, accountCardDetail, accountCardName, accountCardNote, accountCardRow } from "./AccountCard";
import { AccountRowMenu, type AccountRowAction } from "./AccountRowMenu";
import { Button } from "../components/ui";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import { queryKeys } from "../lib/queryKeys";
import { programAnnounceActions } from "./announceActions";
import { announceSignIn, readOpenBrowser } from "./openBrowserPreference";
import type { DeviceCodeReply } from "./signInFlow";
import { kimiStatusKey, type KimiAccountStatus } from "./kimiDshApi";
import { kimiOauthApi } from "../lib/api/accounts";
import { KimiSignInFlow, type KimiFlowState, type KimiRegion } from "./kimiDshFlows";
import { SignInProgress } from "./VendorAccountSection";
import { SignInFailedPanel } from "./SignInFailure";
import { AccountQuota } from "../providers/quota/CardQuota";
import { rawErrorText } from "../lib/errorText";

export function KimiSection({ onRemove, openBrowser = readOpenBrowser }: {
  onRemove?: (account: KimiAccountStatus) => void;
  // The open-browser preference, read when a sign-in starts.
  openBrowser?: () => boolean;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const status = useQuery({ queryKey: kimiStatusKey, queryFn: kimiOauthApi.status, refetchInterval: KIMI_STATUS_REFETCH_MS });
  // "Add account" first asks for the region the new account signs in to.
  const [choosingRegion, setChoosingRegion] = useState(false);
  const [flowState, setFlowState] = useState<KimiFlowState>({ kind: "idle" });
  const [removing, setRemoving] = useState<KimiAccountStatus | null>(null);
  // The last sign-in asked for (an account signing in again keeps its region and id), and the
  // opener's words when its page could not be opened.
  const [last, setLast] = useState<{ region: KimiRegion; accountId: string | null }>({ region: "mainland-cn", accountId: null });
  const [openError, setOpenError] = useState<string | undefined>(undefined);
  // Whether the running sign-in's page was opened or its link copied.
  const [opened, setOpened] = useState<boolean | undefined>(undefined);
  const flowRef = useRef<KimiSignInFlow | null>(null);
  useEffect(() => () => flowRef.current?.stop(), []);

  const refresh = () => client.invalidateQueries({ queryKey: kimiStatusKey });
  const signIn = (signInRegion: KimiRegion, accountId: string | null) => {
    setChoosingRegion(false);
    flowRef.current?.stop();
    setLast({ region: signInRegion, accountId });
    setOpenError(undefined);
    setOpened(undefined);
    let announced = false;
    const flow = new KimiSignInFlow({
      start: kimiOauthApi.start,
      poll: kimiOauthApi.poll,
      cancel: kimiOauthApi.cancel,
      onChange: (state) => {
        setFlowState(state);
        if (state.kind === "waiting" && !announced && flowRef.current === flow) {
          announced = true;
          const open = openBrowser();
          setOpened(open);
          void announceSignIn({ verification_uri: state.start.verificationUri, user_code: state.start.userCode } as DeviceCodeReply, open,
            programAnnounceActions(t, (error) => {
              if (flowRef.current === flow) setOpenError(rawErrorText(error) || String(error));
            }));
        }
        if (state.kind === "done") {
          toast.success(t("kimi.oauth.success"));
          void refresh();
          void client.invalidateQueries({ queryKey: queryKeys.providers.ofApp("kimi") });
          void client.invalidateQueries({ queryKey: queryKeys.accountQuota("kimi_oauth") });
        }
      },
    });
    flowRef.current = flow;
    void flow.start(signInRegion, accountId);
  };
  const makeCurrent = async (id: string) => {
    try {
      await kimiOauthApi.useAccount(id);
    } catch (e) {
      toast.error(errorText(e));
    }
    await refresh();
  };

  const data = status.data;
  const busy = flowState.kind === "waiting";
  const actions = (account: KimiAccountStatus, current: boolean): AccountRowAction[] =>
    kimiRowChoices(account, current, !!onRemove).map((c): AccountRowAction => {
      switch (c.kind) {
        case "use": return { label: t("kimi.oauth.useAccount"), onSelect: () => void makeCurrent(account.id) };
        case "reauth": return {
          label: t("accountsCentre.signInAgain"), onSelect: () => signIn(c.region, c.accountId), disabled: busy, reason: t("authCenter.busyHint"),
        };
        case "dismiss": return { label: t("kimi.oauth.dismissAccount"), onSelect: () => setRemoving(account), danger: true };
        case "remove": return {
          label: t("authCenter.removeAccount"), onSelect: () => setRemoving(account), danger: true,
          disabled: c.disabled, reason: c.disabled ? t("kimi.oauth.removeCurrentHint") : undefined,
        };
      }
    });
  return (
    <AccountCard service={t("signinKimi.kimi.title")} help={t("signinKimi.kimi.help")} testId="kimi_oauth" control={<>
      {status.isSuccess && <Button size="sm" onClick={() => setChoosingRegion(true)}>{t("authCenter.addAccount")}</Button>}
    </>}>
      {choosingRegion && <KimiRegionChooser onStart={(chosen) => signIn(chosen, null)} />}
      {status.isPending && <p className={accountCardNote}>{t("authCenter.statusLoading")}</p>}
      {status.isError && (
        <div className="flex items-start gap-2 px-4 py-2 text-caption text-danger-text" role="alert">
          <ErrorNote error={status.error} className="flex-1" />
          <Button size="sm" variant="outline" onClick={() => void status.refetch()}>{t("authCenter.retry")}</Button>
        </div>
      )}
      {data && data.accounts.length === 0 && !busy && (
        <p className={accountCardNote}>{data.primaryHidden ? t("kimi.oauth.primaryHidden") : t("signinKimi.kimi.empty")}</p>
      )}
      <ul>
        {data?.accounts.map((account) => {
          const current = account.id === data.currentAccountId;
          const login = account.nickname || account.name;
          const details = [
            account.region === "global" ? t("signinKimi.kimi.regionGlobal") : t("signinKimi.kimi.regionMainland"),
            account.primary ? t("kimi.oauth.primaryShort") : null,
            account.error ?? (account.authenticated ? null : t("kimi.oauth.signedOut")),
          ].filter(Boolean);
          return (
            <li key={account.id} className={accountCardRow} data-testid={`kimi-account-${account.id}`}>
              <span aria-hidden className={accountCardAvatar}>
                {account.avatarUrl ? <img src={account.avatarUrl} alt="" className="size-8 rounded-full" /> : login.charAt(0).toUpperCase()}
              </span>
              <span className="min-w-0 flex-1">
                <span className={accountCardName}>
                  <span className="truncate font-medium" title={login}>{login}</span>
                  {current && <span className={accountCardBadge}>{t("kimi.oauth.current")}</span>}
                  {!account.authenticated && <span className="shrink-0 text-caption text-[var(--warning)]">{t("authCenter.needsReauth")}</span>}
                </span>
                <span className={accountCardDetail}>{details.join(" · ")}</span>
              </span>
              {account.authenticated && (
                <span className="w-[240px] shrink-0" data-testid="account-quota-cell">
                  <AccountQuota provider={{ id: account.id, name: login }} current={false}
                    authProvider="kimi_oauth" accountId={account.id} loadingKey="authCenter.quota.loading" manual />
                </span>
              )}
              {!account.authenticated && (
                <Button size="sm" variant="outline" disabled={busy} onClick={() => signIn(account.region, account.id)}>{t("signinKimi.signInAgain")}</Button>
              )}
              <AccountRowMenu actions={actions(account, current)} />
            </li>
          );
        })}
      </ul>
      <KimiProgress state={flowState} reauth={last.accountId !== null} openError={openError} opened={opened} onCancel={() => flowRef.current?.stop()}
        onRetry={() => flowRef.current?.retry()} onRestart={() => signIn(last.region, last.accountId)}
        onClose={() => setFlowState({ kind: "idle" })} />
      <ConfirmDialog open={removing !== null} testId="kimi-remove"
        title={removing?.primary ? t("kimi.oauth.dismissAccount") : t("authCenter.removeAccount")}
        message={removing ? t(removing.primary ? "kimi.oauth.dismissConfirm" : "kimi.oauth.removeConfirm", { name: removing.nickname || removing.name }) : ""}
        confirmText={removing?.primary ? t("kimi.oauth.dismissAccount") : t("authCenter.removeAccount")}
        onConfirm={() => { if (removing) onRemove?.(removing); setRemoving(null); }}
        onCancel={() => setRemoving(null)} />
    </AccountCard>
  );
}

/** The region a new Kimi account signs in to: mainland China unless the user picks international. */
export function KimiRegionChooser({ onStart }: { onStart: (region: KimiRegion) => void }) {
  const { t } = useTranslation();
  const [region, setRegion] = useState<KimiRegion>("mainland-cn");
  return (
    <form className="flex flex-col gap-2 px-4 py-2 text-body" data-testid="kimi-region-chooser"
      onSubmit={(e) => { e.preventDefault(); onStart(region); }}>
      <fieldset className="flex flex-col gap-1">
        <legend className="text-caption text-fg-3">{t("signinKimi.kimi.region")}</legend>
        <label><input type="radio" name="kimi-region" checked={region === "mainland-cn"} onChange={() => setRegion("mainland-cn")} /> {t("signinKimi.kimi.regionMainland")}</label>
        <label><input type="radio" name="kimi-region" checked={region === "global"} onChange={() => setRegion("global")} /> {t("signinKimi.kimi.regionGlobal")}</label>
      </fieldset>
      <div><Button size="sm" type="submit">{t("signinKimi.kimi.continue")}</Button></div>
    </form>
  );
}

export type KimiRowChoice =
  | { kind: "use" }
  | { kind: "reauth"; region: KimiRegion; accountId: string }
  | { kind: "dismiss" }
  | { kind: "remove"; disabled: boolean };

/**
 * The menu of a Kimi account row: use it (signed in and not the current one), sign it in again
 * in its own region, and take it away: Kimi Code's own sign-in is only hidden, the account Kimi
 * Code uses cannot be deleted until another one is used.
 */
export function kimiRowChoices(account: KimiAccountStatus, current: boolean, removable: boolean): KimiRowChoice[] {
  const out: KimiRowChoice[] = [];
  if (!current && account.authenticated) out.push({ kind: "use" });
  out.push({ kind: "reauth", region: account.region, accountId: account.id });
  if (removable) out.push(account.primary ? { kind: "dismiss" } : { kind: "remove", disabled: current });
  return out;
}

// Kimi Code's accounts are read again this often while the section is open.
export const KIMI_STATUS_REFETCH_MS = 30_000;

/**
 * A running or failed Kimi sign-in as every vendor's: the code with copy and open, then a failure
 * with Retry and Close. A failed poll is retried with the same code; a failed start starts again.
 */
export function KimiProgress({ state, reauth = false, openError, opened, onCancel, onRetry, onRestart = onRetry, onClose = onCancel }: {
  state: KimiFlowState; reauth?: boolean; openError?: string; opened?: boolean; onCancel: () => void; onRetry: () => void; onRestart?: () => void;
  onClose?: () => void;
}) {
  const { t } = useTranslation();
  const service = t("signinKimi.kimi.title");
  if (state.kind === "waiting") {
    const reply = { device_code: state.start.flowId, user_code: state.start.userCode, verification_uri: state.start.verificationUri,
      expires_in: state.start.expiresIn };
    return <SignInProgress state={{ kind: "polling", reply, openError, opened }} service={service} reauth={reauth} onCancel={onCancel}
      onRetry={onRestart} onClose={onClose} />;
  }
  if (state.kind === "error") {
    // A failed poll keeps its sign-in: Close gives it up at the application too.
    return state.start ? <SignInFailedPanel raw={state.message} vendor={service} onRetry={onRetry} onClose={onCancel} />
      : <SignInFailedPanel raw={state.message} vendor={service} onRetry={onRestart} onClose={onClose} />;
  }
  if (state.kind === "ended")
    return <p className="px-4 py-3 text-body" role="alert">{t(`kimi.oauth.${state.word}`)}</p>;
  return null;
}
