// The account's groups: the catalogue, their synchronisation into every client, and moving one
// client to a group. A move changes this device's key on the console and the client's local
// provider together; the application undoes both when either fails, and the answer (or the
// end state it read back) is shown under the group.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { appsWhere, APP_NAMES, visibleIds, visibleMap, type AppId } from "../lib/apps";
import { quvixApi } from "../lib/api/quvix";
import { rawErrorText } from "../lib/errorText";
import { useSettingsQuery } from "../lib/useSettings";
import { Button, Select } from "../components/ui";
import { RawDetails } from "../components/ErrorNote";
import { useGroupMetadata } from "../providers/groups/GroupExtras";
import { ModelSyncButton } from "./ModelSync";
import { refetchProviders, useQuvixError } from "./useQuvix";
import { IconLayers, Spinner } from "./icons";
import { queryKeys } from "../lib/queryKeys";

interface SwitchOutcome {
  groupId: number;
  app: AppId;
  ok: boolean;
  text: string;
  raw?: string;
}

interface SwitchAnswer {
  group?: { name?: string } | null;
  providerName?: string;
  requiresClientRestart?: boolean;
}

export function GroupsSection() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const groups = useGroupMetadata();
  const settings = useSettingsQuery();
  const clients = useMemo(
    () => visibleIds(appsWhere((f) => f.groups !== null), visibleMap(settings.data?.visibleApps)),
    [settings.data],
  );
  const [chosen, setChosen] = useState<Record<number, AppId>>({});
  const [running, setRunning] = useState<number | null>(null);
  const [outcome, setOutcome] = useState<SwitchOutcome | null>(null);

  const move = async (groupId: number, name: string) => {
    const app = chosen[groupId] ?? clients[0];
    if (!app || running !== null) return;
    setRunning(groupId);
    setOutcome(null);
    try {
      const answer = (await quvixApi.switchManagedGroup(app, groupId)) as SwitchAnswer | null;
      const group = answer?.group?.name || name;
      const text = answer?.requiresClientRestart
        ? t("quvixPage.groups.switchedRestart", { app: APP_NAMES[app], group })
        : t("quvixPage.groups.switched", { app: APP_NAMES[app], group });
      setOutcome({ groupId, app, ok: true, text });
    } catch (e) {
      setOutcome({ groupId, app, ok: false, text: quvixError(e, "quvixPage.groups.switchFailed") || t("quvixPage.groups.switchFailed"),
        raw: rawErrorText(e).trim() });
    } finally {
      setRunning(null);
      refetchProviders(client);
      void client.invalidateQueries({ queryKey: queryKeys.quvix.keys });
    }
  };

  return (
    <section className="flex flex-col gap-3" data-testid="quvix-groups">
      <header className="flex items-center gap-2">
        <IconLayers />
        <h2 className="flex-1 text-page font-semibold text-fg-1">{t("quvixPage.groups.title")}</h2>
        <ModelSyncButton blocked={false} onRunning={() => undefined} />
      </header>
      <p className="text-caption text-fg-3">{t("quvixPage.groups.description")}</p>
      {groups === undefined ? <p className="text-caption text-fg-3">{t("quvixPage.groups.unknown")}</p> : null}
      {groups && groups.length === 0 ? <p className="text-caption text-fg-3">{t("quvixGroups.empty")}</p> : null}
      {groups && groups.length > 0 ? (
        <ul className="divide-y divide-line rounded-panel border border-line bg-surface">
          {groups.map((g) => (
            <li key={g.id} className="flex flex-col gap-1.5 px-4 py-2.5" data-testid="quvix-group-row" data-group-name={g.name}>
              <div className="flex flex-wrap items-center gap-3">
                <div className="min-w-0 flex-1">
                  <div className="truncate text-body font-medium text-fg-1">{g.name}</div>
                  <div className="text-caption text-fg-3">
                    {[g.platform, typeof g.rateMultiplier === "number" ? `${g.rateMultiplier.toFixed(2)}x` : null,
                      t("quvixPage.groups.models", { count: g.supportedModels?.length ?? 0 })].filter(Boolean).join(" · ")}
                  </div>
                </div>
                <Select aria-label={t("quvixPage.groups.client")} value={chosen[g.id] ?? clients[0] ?? ""} data-testid="quvix-group-client"
                  onChange={(e) => setChosen((c) => ({ ...c, [g.id]: e.target.value as AppId }))}>
                  {clients.map((a) => <option key={a} value={a}>{APP_NAMES[a]}</option>)}
                </Select>
                <Button size="sm" variant="outline" onClick={() => void move(g.id, g.name)} disabled={running !== null || clients.length === 0}
                  data-testid="quvix-group-switch">
                  {running === g.id ? <Spinner /> : null}{t("quvixPage.groups.switch")}
                </Button>
              </div>
              {outcome?.groupId === g.id ? (
                <div role="status" className={outcome.ok ? "text-caption text-[var(--success)]" : "text-caption text-danger"} data-testid="quvix-group-outcome"
                  data-ok={outcome.ok ? "true" : "false"}>
                  <span>{outcome.text}</span>
                  {outcome.raw && outcome.raw !== outcome.text ? <RawDetails text={outcome.raw} testId="quvix-group-outcome-details" /> : null}
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}
