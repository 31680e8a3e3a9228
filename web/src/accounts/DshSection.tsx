// The DeepSeek Harness section of the accounts centre: the platform account DeepSeek Harness
// is signed in with, its wallets and pages, a browser sign-in polled every 2 s, and sign-out.
import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { AccountCard, accountCardAvatar, accountCardDetail, accountCardNote, accountCardRow } from "./AccountCard";
import { AccountRowMenu } from "./AccountRowMenu";
import { ErrorNote } from "../components/ErrorNote";
import { Button } from "../components/ui";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { toast } from "../components/toast";
import { errorText, rawErrorText } from "../lib/errorText";
import { dshStatusKey, type DshWallet } from "./kimiDshApi";
import { DshSignInFlow, type DshFlowState } from "./kimiDshFlows";
import { SignInFailedPanel } from "./SignInFailure";
import { announceSignIn, readOpenBrowser } from "./openBrowserPreference";
import { SignInProgress } from "./VendorAccountSection";
import { authApi, dshAccountApi } from "../lib/api/accounts";
import { settingsApi } from "../lib/api/settings";

// The account and its wallets count as fresh this long before they are read again.
export const DSH_STATUS_FRESH_MS = 60_000;

// Keyed by the code exactly as the platform writes it; any other code is written out after the amount.
const CURRENCY_SIGNS = new Map([["CNY", "¥"], ["USD", "$"]]);

/** A wallet as the section shows it: "¥12.50", "$3.00", else the amount and its code. */
export function dshWalletText(w: DshWallet): string {
  const n = Number(w.balance);
  const amount = w.balance.trim() !== "" && Number.isFinite(n) ? n.toFixed(2) : w.balance;
  const sign = CURRENCY_SIGNS.get(w.currency);
  return sign ? `${sign}${amount}` : `${amount} ${w.currency}`;
}

export function DshSection({ open = (url: string) => settingsApi.openExternal(url), openBrowser = readOpenBrowser, initialFlow }: {
  open?: (url: string) => Promise<unknown> | void;
  // The open-browser preference, read when a sign-in starts (off: the link is only copied).
  openBrowser?: () => boolean;
  // Tests render a running sign-in without driving it.
  initialFlow?: DshFlowState;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const status = useQuery({ queryKey: dshStatusKey, queryFn: dshAccountApi.accountStatus, staleTime: DSH_STATUS_FRESH_MS });
  const [flowState, setFlowState] = useState<DshFlowState>(initialFlow ?? { kind: "idle" });
  // The opener's words when the platform's page could not be opened: the link is then shown to open by hand.
  const [openError, setOpenError] = useState<string | undefined>(undefined);
  // Whether the platform's page was opened or its link copied when the sign-in started.
  const [opened, setOpened] = useState<boolean | undefined>(undefined);
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  const flowRef = useRef<DshSignInFlow | null>(null);
  useEffect(() => () => flowRef.current?.stop(), []);

  const refresh = () => client.invalidateQueries({ queryKey: dshStatusKey });
  const signIn = () => {
    flowRef.current?.stop();
    setOpenError(undefined);
    setOpened(undefined);
    // The platform's page is opened, or its link copied, as the open-browser preference says.
    const announce = (url: string) => {
      const openIt = openBrowser();
      setOpened(openIt);
      void announceSignIn({ device_code: "", user_code: "", verification_uri: url, expires_in: 0 }, openIt, {
        open: async (address) => open(address),
        copy: (text) => authApi.copyText(text),
        linkCopied: () => toast.info(t("authCenter.pending.linkCopied")),
        log: (what, error) => console.warn(`[accounts] could not ${what}: ${errorText(error)}`),
        openFailed: (error) => {
          if (flowRef.current === flow) setOpenError(rawErrorText(error) || String(error));
        },
      });
    };
    const flow = new DshSignInFlow({
      start: dshAccountApi.loginStart, poll: dshAccountApi.loginPoll, cancel: dshAccountApi.loginCancel, open: announce,
      onChange: (state) => {
        setFlowState(state);
        if (state.kind === "done") {
          toast.success(t("dsh.account.signedIn"));
          void refresh();
        }
      },
    });
    flowRef.current = flow;
    void flow.start();
  };
  const signOut = async () => {
    setConfirmingSignOut(false);
    try {
      await dshAccountApi.accountSignOut();
    } catch (e) {
      toast.error(t("signinKimi.dsh.signOutFailed"), { description: errorText(e) });
    }
    await refresh();
  };

  const data = status.data;
  const wallets = (list: DshWallet[]) => list.map(dshWalletText).join(" · ");
  const login = data?.profile?.name || data?.profile?.contact || t("dsh.account.unnamed");
  const detail = data?.expired ? null : [data?.profile?.contact, t("dsh.account.shared")].filter(Boolean).join(" · ");
  return (
    <AccountCard service={t("signinKimi.dsh.title")} help={t("signinKimi.dsh.help")} testId="dsh_account" control={<>
      {/* One account at most: it is added like any vendor's, and signed out from its row's menu. */}
      {data && !data.signedIn && (
        <Button size="sm" disabled={flowState.kind === "waiting"} onClick={signIn}>{t("authCenter.addAccount")}</Button>
      )}
    </>}>
      {status.isPending && <p className={accountCardNote}>{t("authCenter.statusLoading")}</p>}
      {status.isError && (
        <div className="flex items-start gap-2 px-4 py-2 text-caption text-danger-text" role="alert">
          <ErrorNote error={status.error} fallback={t("common.unknown")} testId="dsh-status-error" className="flex-1" />
          <Button size="sm" variant="outline" onClick={() => void status.refetch()}>{t("authCenter.retry")}</Button>
        </div>
      )}
      {data && !data.signedIn && flowState.kind !== "waiting" && <p className={accountCardNote}>{t("signinKimi.dsh.empty")}</p>}
      {data?.signedIn && (
        <div className={accountCardRow} data-testid="dsh-account-row">
          <span aria-hidden className={accountCardAvatar}>
            {data.profile?.avatarUrl ? <img src={data.profile.avatarUrl} alt="" className="size-8 rounded-full" /> : [...login][0]?.toUpperCase()}
          </span>
          <div className="min-w-0 flex-1 text-body">
          <p className="font-medium">{login}</p>
          {detail && <p className={accountCardDetail} title={detail}>{detail}</p>}
          {data.expired && <p role="alert">{t("dsh.account.expired")}</p>}
          {data.error && <div role="alert"><ErrorNote error={data.error} className="text-caption text-danger-text" testId="dsh-account-error" /></div>}
          {data.usageUrl || data.topUpUrl ? (
            <p className="flex gap-3 text-caption">
              {data.usageUrl && <a className="text-action-text hover:underline" href={data.usageUrl} target="_blank" rel="noreferrer">{t("signinKimi.dsh.usage")}</a>}
              {data.topUpUrl && <a className="text-action-text hover:underline" href={data.topUpUrl} target="_blank" rel="noreferrer">{t("signinKimi.dsh.topUp")}</a>}
            </p>
          ) : null}
          </div>
          {/* The wallets stand where the other vendors' rows have their quota column. */}
          {data.wallets.length > 0 || data.bonusWallets.length > 0 ? (
            <div className="w-[220px] shrink-0 text-caption" data-testid="dsh-balance-cell">
              {data.wallets.length > 0 && <p className="tabular-nums text-fg-1">{t("dsh.account.balance")}: {wallets(data.wallets)}</p>}
              {data.bonusWallets.length > 0 && <p className="tabular-nums text-fg-3">{t("dsh.account.bonus")}: {wallets(data.bonusWallets)}</p>}
            </div>
          ) : null}
          <AccountRowMenu actions={[{ label: t("dsh.account.signOut"), onSelect: () => setConfirmingSignOut(true), danger: true }]} />
        </div>
      )}
      {flowState.kind === "waiting" && (
        // The running sign-in as every vendor's: the page opened or its link copied, copy link, reopen and cancel.
        <SignInProgress service={t("signinKimi.dsh.title")} reauth={false}
          state={{ kind: "polling", reply: { device_code: flowState.start.flowId, user_code: "", verification_uri: flowState.start.authUrl,
            expires_in: flowState.start.expiresIn }, openError, opened }}
          onCancel={() => flowRef.current?.stop()} onRetry={signIn} onClose={() => setFlowState({ kind: "idle" })} />
      )}
      {flowState.kind === "error" && (
        <SignInFailedPanel raw={flowState.message} vendor="DeepSeek" onRetry={signIn}
          onClose={() => { flowRef.current?.stop(); setFlowState({ kind: "idle" }); }} />
      )}
      <ConfirmDialog open={confirmingSignOut} title={t("signinKimi.dsh.signOutTitle")} message={t("dsh.account.signOutConfirm")}
        confirmText={t("dsh.account.signOut")} onConfirm={() => void signOut()} onCancel={() => setConfirmingSignOut(false)}
        testId="dsh-sign-out" />
    </AccountCard>
  );
}
