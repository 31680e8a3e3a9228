// The Kimi Code section of the accounts centre: the accounts Kimi Code holds with their region
// and state, the one Kimi Code uses, and a device sign-in in the chosen region.
import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { ErrorNote } from "../components/ErrorNote";
import { AccountCard, accountCardDetail, accountCardNote, accountCardRow } from "./AccountCard";
import { Button } from "../components/ui";
import { kimiApi, kimiStatusKey, type KimiAccountStatus } from "./kimiDshApi";
import { KimiSignInFlow, type KimiFlowState, type KimiRegion } from "./kimiDshFlows";

export function KimiSection({ onRemove }: { onRemove?: (account: KimiAccountStatus) => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const status = useQuery({ queryKey: kimiStatusKey, queryFn: kimiApi.status });
  const [region, setRegion] = useState<KimiRegion>("mainland-cn");
  const [flowState, setFlowState] = useState<KimiFlowState>({ kind: "idle" });
  const flowRef = useRef<KimiSignInFlow | null>(null);
  useEffect(() => () => flowRef.current?.stop(), []);

  const refresh = () => client.invalidateQueries({ queryKey: kimiStatusKey });
  const signIn = (accountId: string | null) => {
    flowRef.current?.stop();
    const flow = new KimiSignInFlow({
      start: kimiApi.start,
      poll: kimiApi.poll,
      cancel: kimiApi.cancel,
      onChange: (state) => {
        setFlowState(state);
        if (state.kind === "done") void refresh();
      },
    });
    flowRef.current = flow;
    void flow.start(region, accountId);
  };
  const use = async (id: string) => {
    await kimiApi.useAccount(id);
    await refresh();
  };

  const data = status.data;
  return (
    <AccountCard service={t("signinKimi.kimi.title")} help={t("signinKimi.kimi.help")} testId="kimi_oauth" control={<>
      <label className="text-sm">
        {t("signinKimi.kimi.region")}{" "}
        <select value={region} onChange={(e) => setRegion(e.target.value as KimiRegion)}>
          <option value="mainland-cn">{t("signinKimi.kimi.regionMainland")}</option>
          <option value="global">{t("signinKimi.kimi.regionGlobal")}</option>
        </select>
      </label>
      {status.isSuccess && <Button size="sm" onClick={() => signIn(null)}>{t("signinKimi.addAccount")}</Button>}
    </>}>
      {status.isPending && <p className={accountCardNote}>{t("signinKimi.loading")}</p>}
      {status.isError && (
        <div className="flex items-start gap-2 px-4 py-2 text-caption text-danger-text" role="alert">
          <ErrorNote error={status.error} className="flex-1" />
          <Button size="sm" variant="outline" onClick={() => void status.refetch()}>{t("common.retry")}</Button>
        </div>
      )}
      {data && data.accounts.length === 0 && <p className={accountCardNote}>{t("signinKimi.kimi.empty")}</p>}
      {data?.primaryHidden && <p className={accountCardNote}>{t("kimi.oauth.primaryHidden")}</p>}
      <ul>
        {data?.accounts.map((account) => {
          const current = account.id === data.currentAccountId;
          const details = [
            account.region === "global" ? t("signinKimi.kimi.regionGlobal") : t("signinKimi.kimi.regionMainland"),
            account.error ?? (account.authenticated ? t("signinKimi.signedIn") : t("kimi.oauth.signedOut")),
          ];
          return (
            <li key={account.id} className={accountCardRow}>
              <span className="flex-1">
                <span className="font-medium">{account.name}</span>
                {current && <span className="ml-2 text-xs">{t("kimi.oauth.current")}</span>}
                <span className={accountCardDetail}>{details.join(" · ")}</span>
              </span>
              {!account.authenticated && !account.error && (
                <Button size="sm" variant="outline" onClick={() => signIn(account.id)}>{t("signinKimi.signInAgain")}</Button>
              )}
              {!current && account.authenticated && <Button size="sm" variant="outline" onClick={() => void use(account.id)}>{t("kimi.oauth.useAccount")}</Button>}
              {onRemove && <Button size="sm" variant="outline" className="text-danger-text" onClick={() => onRemove(account)}>{t("signinKimi.removeAccount")}</Button>}
            </li>
          );
        })}
      </ul>
      <KimiProgress state={flowState} onCancel={() => flowRef.current?.stop()} />
    </AccountCard>
  );
}

function KimiProgress({ state, onCancel }: { state: KimiFlowState; onCancel: () => void }) {
  const { t } = useTranslation();
  if (state.kind === "waiting") {
    return (
      <div className="px-4 py-3 text-sm" role="status">
        <p>{t("signinKimi.kimi.enterCode")} <code className="font-mono text-base">{state.start.userCode}</code></p>
        <a href={state.start.verificationUri} target="_blank" rel="noreferrer">{t("signinKimi.openPage")}</a>
        <Button onClick={onCancel}>{t("signinKimi.cancel")}</Button>
      </div>
    );
  }
  if (state.kind === "ended")
    return <p className="px-4 py-3 text-sm" role="alert">{t(`kimi.oauth.${state.word}`)}</p>;
  if (state.kind === "error") return <div className="px-4 py-3 text-sm" role="alert"><ErrorNote error={state.message} /></div>;
  return null;
}
