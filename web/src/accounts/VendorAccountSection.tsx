// One vendor's section of the accounts centre for the GitHub Copilot and xAI sign-ins: the
// header with "Add account", the account rows with their default and delete actions, and a
// running sign-in with its code. The frame around it (preference card, removal dialog) hosts it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { authApi, type AuthProvider } from "../lib/api/accounts";
import { Button } from "../components/ui";
import { managedStatusKey, managedStatusQuery, needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import { SignInFlow, type SignInState } from "./signInFlow";

export interface VendorAccountSectionProps {
  provider: Extract<AuthProvider, "github_copilot" | "xai_oauth">;
  service: string;
  help: string;
  empty: string;
  // Copilot's details: the domain; xAI's: the re-sign-in note.
  details: (account: ManagedAuthAccount) => string[];
  notice?: (migrationError: string) => string;
  // Copilot asks for the deployment first; it hands back the domain (null: public GitHub).
  chooseDomain?: (start: (domain: string | null) => void) => ReactNode;
  onRemove?: (account: ManagedAuthAccount) => void;
}

export function VendorAccountSection(props: VendorAccountSectionProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const status = useQuery(managedStatusQuery(props.provider));
  const [flowState, setFlowState] = useState<SignInState>({ kind: "idle" });
  const [choosing, setChoosing] = useState(false);
  const flowRef = useRef<SignInFlow | null>(null);

  // Leaving the section stops a running sign-in: its late answers are ignored.
  useEffect(() => () => flowRef.current?.stop(), []);

  const startSignIn = (domain: string | null) => {
    setChoosing(false);
    flowRef.current?.stop();
    const flow = new SignInFlow({
      start: () => authApi.startLogin(props.provider, domain) as Promise<never>,
      poll: (code) => authApi.pollForAccount(props.provider, code, domain),
      onChange: (state) => {
        setFlowState(state);
        if (state.kind === "success") void client.invalidateQueries({ queryKey: managedStatusKey(props.provider) });
      },
    });
    flowRef.current = flow;
    void flow.start();
  };

  const setDefault = async (id: string) => {
    await authApi.setDefaultAccount(props.provider, id);
    await client.invalidateQueries({ queryKey: managedStatusKey(props.provider) });
  };

  const accounts = status.data?.accounts ?? [];
  return (
    <section className="rounded-card border border-[var(--border)]" aria-label={props.service}>
      <header className="flex h-[52px] items-center gap-2 px-4">
        <h3 className="font-medium">{props.service}</h3>
        <span className="text-xs text-[var(--muted)]" title={props.help}>?</span>
        <span className="flex-1" />
        {status.isSuccess && (
          <Button onClick={() => (props.chooseDomain ? setChoosing(true) : startSignIn(null))}>
            {t("signinVendors.addAccount")}
          </Button>
        )}
      </header>
      {choosing && props.chooseDomain?.(startSignIn)}
      {status.data?.migration_error && props.notice && (
        <p role="alert" className="px-4 text-sm text-[var(--warning)]">{props.notice(status.data.migration_error)}</p>
      )}
      {status.isPending && <p className="px-4 py-2 text-sm">{t("signinVendors.statusLoading")}</p>}
      {status.isError && (
        <p className="px-4 py-2 text-sm">
          {String(status.error)} <Button onClick={() => void status.refetch()}>{t("signinVendors.retry")}</Button>
        </p>
      )}
      {status.isSuccess && accounts.length === 0 && flowState.kind !== "polling" && (
        <p className="px-4 py-2 text-sm text-[var(--muted)]">{props.empty}</p>
      )}
      <ul>
        {accounts.map((account) => (
          <li key={account.id} className="flex min-h-14 items-center gap-3 px-4">
            <span aria-hidden className="grid size-8 place-items-center rounded-full bg-[var(--surface-2)]">
              {account.avatar_url ? <img src={account.avatar_url} alt="" className="size-8 rounded-full" />
                : account.login.charAt(0).toUpperCase()}
            </span>
            <span className="flex-1">
              <span className="font-medium">{account.login}</span>
              {account.is_default && <span className="ml-2 text-xs">{t("signinVendors.default")}</span>}
              {needsSignIn(account) && <span className="ml-2 text-xs">{t("signinVendors.needsReauth")}</span>}
              <span className="block text-xs text-[var(--muted)]">
                {[...props.details(account),
                  t("signinVendors.signedInOn", { date: new Date(account.authenticated_at * 1000).toLocaleDateString() })]
                  .join(" · ")}
              </span>
            </span>
            {!account.is_default && !needsSignIn(account) && (
              <Button onClick={() => void setDefault(account.id)}>{t("signinVendors.setDefault")}</Button>
            )}
            {props.onRemove && (
              <Button onClick={() => props.onRemove?.(account)}>{t("signinVendors.removeAccount")}</Button>
            )}
          </li>
        ))}
      </ul>
      <SignInProgress state={flowState} service={props.service} onCancel={() => flowRef.current?.stop()} />
    </section>
  );
}

function SignInProgress({ state, service, onCancel }: { state: SignInState; service: string; onCancel: () => void }) {
  const { t } = useTranslation();
  if (state.kind === "polling") {
    const { reply } = state;
    return (
      <div className="px-4 py-3 text-sm" role="status">
        <p>{t("signinVendors.pending.add", { service })}</p>
        {reply.user_code && (
          <p>
            {t("signinVendors.pending.enterCode")} <code className="font-mono text-base">{reply.user_code}</code>{" "}
            <Button onClick={() => void navigator.clipboard?.writeText(reply.user_code)}>{t("signinVendors.pending.copyCode")}</Button>
          </p>
        )}
        <Button onClick={() => void navigator.clipboard?.writeText(reply.verification_uri)}>{t("signinVendors.pending.copyLink")}</Button>
        <a href={reply.verification_uri} target="_blank" rel="noreferrer">{t("signinVendors.pending.openPage")}</a>
        <Button onClick={onCancel}>{t("signinVendors.pending.cancel")}</Button>
      </div>
    );
  }
  if (state.kind === "error") {
    return (
      <div className="px-4 py-3 text-sm" role="alert">
        <p>{t("signinVendors.loginFailed")}</p>
        <p>{state.expired ? t("signinVendors.loginExpired") : state.message}</p>
      </div>
    );
  }
  return null;
}
