// The part of the xAI picker in the provider forms that manages accounts in place: the signed-in
// accounts with set-default and delete, a sign-in with its user code, link and cancel, and the
// deletion of every xAI account from two accounts on. Deletions go through the centre's dialog,
// which names the providers using the account.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { authApi } from "../lib/api/accounts";
import { errorText } from "../lib/errorText";
import { Button } from "../components/ui";
import { toast } from "../components/toast";
import type { AccountRemoval } from "./accountUsers";
import { RemoveAccountDialog, useAccountUserLists } from "./AccountsCentre";
import { managedStatusQuery, needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import type { SignInState } from "./signInFlow";
import { useVendorSignIn } from "./useVendorSignIn";
import { SignInProgress } from "./VendorAccountSection";
import { useReportFormSignIn } from "./formSignIn";

export interface XaiAccountListProps {
  accounts: ManagedAuthAccount[];
  service: string;
  flow: SignInState;
  reauth: boolean;
  onAdd: () => void;
  onSetDefault: (account: ManagedAuthAccount) => void;
  onRemove: (account: ManagedAuthAccount) => void;
  onRemoveAll: (accounts: ManagedAuthAccount[]) => void;
  onCancel: () => void;
  onRetry: () => void;
  onClose: () => void;
}

/** The markup alone, from the accounts and the state of the sign-in. */
export function XaiAccountList(props: XaiAccountListProps) {
  const { t } = useTranslation();
  const busy = props.flow.kind === "polling";
  return (
    <div className="mt-2 rounded-control border border-line" data-testid="xai-picker-accounts">
      <ul>
        {props.accounts.map((account) => (
          <li key={account.id} className="flex items-center gap-2 border-b border-line px-3 py-1.5 text-caption"
            data-testid={`xai-picker-row-${account.id}`}>
            <span className="min-w-0 flex-1 truncate text-fg-1">{account.login}</span>
            {account.is_default ? <span className="rounded-full border border-line px-1.5">{t("authCenter.default")}</span> : null}
            {needsSignIn(account) ? <span className="text-[var(--warning)]">{t("authCenter.needsReauth")}</span> : null}
            {!account.is_default && !needsSignIn(account) ? (
              <Button size="sm" variant="link" onClick={() => props.onSetDefault(account)}>{t("authCenter.setDefault")}</Button>
            ) : null}
            <Button size="sm" variant="link" className="text-danger-text" onClick={() => props.onRemove(account)}>
              {t("authCenter.removeAccount")}
            </Button>
          </li>
        ))}
      </ul>
      <div className="flex flex-wrap items-center gap-1.5 px-3 py-1.5">
        <Button size="sm" variant="outline" disabled={busy} onClick={props.onAdd} data-testid="xai-picker-add">
          {t("authCenter.addAccount")}
        </Button>
        {props.accounts.length >= 2 ? (
          <Button size="sm" variant="link" className="text-danger-text" data-testid="xai-picker-remove-all"
            onClick={() => props.onRemoveAll(props.accounts)}>
            {t("xaiOauth.logoutAll")}
          </Button>
        ) : null}
      </div>
      <SignInProgress state={props.flow} service={props.service} reauth={props.reauth}
        onCancel={props.onCancel} onRetry={props.onRetry} onClose={props.onClose} />
    </div>
  );
}

export function XaiPickerAccounts() {
  const { t } = useTranslation();
  const service = t("signinVendors.xai.title");
  const status = useQuery(managedStatusQuery("xai_oauth"));
  const signIn = useVendorSignIn("xai_oauth", service);
  useReportFormSignIn(signIn.state.kind === "polling");
  const lists = useAccountUserLists();
  const [removal, setRemoval] = useState<AccountRemoval | null>(null);
  const setDefault = async (account: ManagedAuthAccount) => {
    try {
      await authApi.setDefaultAccount("xai_oauth", account.id);
    } catch (e) {
      toast.error(errorText(e));
    }
    await signIn.refetch();
  };
  return (
    <>
      <XaiAccountList accounts={status.data?.accounts ?? []} service={service} flow={signIn.state}
        reauth={signIn.last.target !== null} onAdd={() => signIn.start(null)}
        onSetDefault={(account) => void setDefault(account)}
        onRemove={(account) => setRemoval({ vendor: "xai_oauth", account })}
        onRemoveAll={(all) => setRemoval({ vendor: "xai_oauth", all })}
        onCancel={signIn.stop} onRetry={() => signIn.start(signIn.last.domain, signIn.last.target)} onClose={signIn.close} />
      <RemoveAccountDialog removal={removal} lists={lists} onClose={() => setRemoval(null)} onRemoved={() => signIn.refetch()} />
    </>
  );
}
