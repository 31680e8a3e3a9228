// The deployment card: one console key deployed into the clients of the one-click deployment,
// the readiness of each of them, and the repair of those changed since. Where the application
// has no deployment commands yet the card says so, without an error.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { APP_NAMES, type AppId } from "../lib/apps";
import { quvixApi } from "../lib/api/quvix";
import { rawErrorText } from "../lib/errorText";
import { Button, Select } from "../components/ui";
import { FailureNote, ShownError } from "./FailureNote";
import { toast } from "../components/toast";
import { readReadiness, readResult, repairTargets, stateKey, type DeploymentAction } from "./deployment";
import { useKeys } from "./KeysSection";
import { READINESS_KEY, refetchProviders, useQuvixError } from "./useQuvix";
import { IconDeploy, Spinner } from "./icons";

export function DeploySection() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const readiness = useQuery({
    queryKey: READINESS_KEY,
    queryFn: async () => readReadiness(await quvixApi.getReadiness()),
    staleTime: 0,
    retry: false,
  });
  const keys = useKeys();
  const deployable = (keys.data ?? []).filter((k) => k.deployable);
  const [keyId, setKeyId] = useState("");
  const [picked, setPicked] = useState<Partial<Record<AppId, boolean>>>({});
  const [busy, setBusy] = useState<"deploy" | "repair" | null>(null);
  const [actions, setActions] = useState<DeploymentAction[] | null>(null);
  const [failure, setFailure] = useState<{ text: string; raw: string } | null>(null);

  const r = readiness.data;
  const apps = r?.apps ?? [];
  const chosenKey = keyId || deployable[0]?.id || "";
  const chosenApps = apps.filter((a) => picked[a.appId] ?? true).map((a) => a.appId);

  const run = async (kind: "deploy" | "repair", call: () => Promise<unknown>) => {
    setBusy(kind);
    setFailure(null);
    setActions(null);
    try {
      const result = readResult(await call());
      setActions(result.actions);
      if (result.readiness) client.setQueryData(READINESS_KEY, result.readiness);
      if (result.success) toast.success(kind === "deploy" ? t("quvixPage.deploy.deployed") : t("quvixPage.deploy.repaired"));
      else toast.warning(t("quvixPage.deploy.partial"));
    } catch (e) {
      setFailure({ text: quvixError(e, "quvixPage.deploy.failed") || t("quvixPage.deploy.failed"), raw: rawErrorText(e).trim() });
    } finally {
      setBusy(null);
      refetchProviders(client);
    }
  };

  const repairable = r ? repairTargets(r) : [];
  return (
    <Card>
      {readiness.isPending ? <div className="flex items-center gap-2 text-caption text-fg-3"><Spinner />{t("common.loading")}</div> : null}
      {readiness.isError ? <ShownError error={readiness.error} fallbackKey="quvixPage.deploy.readFailed" testId="quvix-deploy-read-error" /> : null}
      {r ? (
        <>
          <p className="text-caption text-fg-3" data-testid="quvix-deploy-group">
            {r.selectedGroupName ? t("quvixPage.deploy.currentGroup", { group: r.selectedGroupName }) : t("quvixPage.deploy.noDeployment")}
          </p>
          <ul className="divide-y divide-line rounded-panel border border-line">
            {apps.map((a) => (
              <li key={a.appId} className="flex items-center gap-3 px-3 py-2 text-body" data-testid="quvix-readiness" data-app={a.appId} data-state={a.state}>
                <input type="checkbox" checked={picked[a.appId] ?? true} aria-label={APP_NAMES[a.appId]}
                  onChange={(e) => setPicked((p) => ({ ...p, [a.appId]: e.target.checked }))} />
                <span className="flex-1 text-fg-1">{APP_NAMES[a.appId]}</span>
                <span className={a.state === "ready" ? "text-caption text-[var(--success)]" : "text-caption text-fg-2"}>
                  {t(`quvixPage.deploy.states.${stateKey(a.state)}`)}
                </span>
              </li>
            ))}
          </ul>
          <div className="flex flex-wrap items-center gap-2">
            <Select value={chosenKey} onChange={(e) => setKeyId(e.target.value)} aria-label={t("quvixPage.deploy.key")} data-testid="quvix-deploy-key">
              {deployable.length === 0 ? <option value="">{t("quvixPage.deploy.noKeys")}</option> : null}
              {deployable.map((k) => <option key={k.id} value={k.id}>{k.name} · {k.group?.name ?? ""}</option>)}
            </Select>
            <Button onClick={() => void run("deploy", () => quvixApi.deployAccountKey(chosenKey, chosenApps))}
              disabled={busy !== null || !chosenKey || chosenApps.length === 0} data-testid="quvix-deploy">
              {busy === "deploy" ? <Spinner /> : null}{t("quvixPage.deploy.deploy")}
            </Button>
            <Button variant="outline" onClick={() => void run("repair", () => quvixApi.repair(repairable))}
              disabled={busy !== null || repairable.length === 0} data-testid="quvix-repair">
              {busy === "repair" ? <Spinner /> : null}{t("quvixPage.deploy.repair", { count: repairable.length })}
            </Button>
          </div>
        </>
      ) : null}
      {actions && actions.some((a) => !a.success) ? (
        <ul className="text-caption" data-testid="quvix-deploy-actions">
          {actions.filter((a) => !a.success).map((a) => (
            <li key={a.appId} className="text-danger">{APP_NAMES[a.appId as AppId] ?? a.appId}: {quvixError(a.message, "quvixPage.deploy.failed")}</li>
          ))}
        </ul>
      ) : null}
      {failure ? <FailureNote failure={failure} testId="quvix-deploy-failure" /> : null}
    </Card>
  );
}

function Card({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  return (
    <section className="flex flex-col gap-3" data-testid="quvix-deploy-card">
      <header className="flex items-center gap-2">
        <IconDeploy />
        <h2 className="flex-1 text-page font-semibold text-fg-1">{t("quvixPage.deploy.title")}</h2>
      </header>
      <p className="text-caption text-fg-3">{t("quvixPage.deploy.description")}</p>
      {children}
    </section>
  );
}
