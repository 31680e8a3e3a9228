// What a managed group's card adds: its avatar, the category header above a run of groups,
// the service health strip, and for the "Codex Auto" group its route status and preference.
// Every text that comes from the service is rendered as text.
import { memo, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime, formatTime } from "../../lib/dates";
import { useQuery } from "@tanstack/react-query";
import { type AppId, APPS } from "../../lib/apps";
import type { Provider } from "../../lib/api/providers";
import { accountStatusQuery, quvixApi } from "../../lib/api/quvix";
import { rawErrorText } from "../../lib/errorText";
import { quvixErrorText } from "../../quvix/quvixErrors";
import {
  CATEGORY_HEADER, CODEX_AUTO, CODEX_AUTO_PREFERENCES, categoryIcon, groupInitials, groupNameOf, healthColor, healthStatusKey, healthView,
  isCodexAutoGroup, providerCategory, readGroupList, storedCodexAutoPreference, validateHealthReply, type CodexAutoPreference,
  type GroupCategory, type QuvixGroup,
} from "../../lib/providers/groups";
import { ProviderIcon } from "../../components/ProviderIcon";
import { RawDetails } from "../../components/ErrorNote";
import { Button, Select, cx } from "../../components/ui";

export const GROUP_METADATA_KEY = ["quvix", "group-metadata"] as const;

/**
 * The service's group catalogue; undefined while it is not loaded (no sign-in, or a first read
 * that failed): the view then lists by the records alone. A failed refresh keeps the catalogue
 * last read, and with it the figures worked out from it.
 */
export function useGroupMetadata(): QuvixGroup[] | undefined {
  // Signed out there is no catalogue to ask for; a sign-in or sign-out resets the "quvix" queries.
  const status = useQuery({ ...accountStatusQuery, select: (s) => s?.connected === true });
  const signedIn = status.data === true;
  const q = useQuery({
    queryKey: GROUP_METADATA_KEY,
    queryFn: async () => readGroupList(await quvixApi.listAccountGroups()),
    staleTime: 300_000,
    refetchInterval: 300_000,
    refetchOnWindowFocus: true,
    retry: false,
    enabled: signedIn,
  });
  return signedIn ? q.data : undefined;
}

/** A group's icon: the mark of its platform's category where there is one, else two initials. */
export function GroupAvatar({ provider, size }: { provider: Provider; size: number }) {
  const name = groupNameOf(provider);
  const icon = categoryIcon(providerCategory(provider));
  if (icon) return <ProviderIcon icon={icon} name={name} size={size} />;
  return (
    <span role="img" aria-label={name} title={name} data-testid="group-initials"
      className="inline-flex shrink-0 items-center justify-center rounded-icon bg-subtle font-semibold text-fg-2"
      style={{ width: size, height: size, fontSize: Math.max(11, size / 2.6) }}>
      {groupInitials(name)}
    </span>
  );
}

export function CategoryHeader({ category }: { category: GroupCategory }) {
  const { t } = useTranslation();
  const h = CATEGORY_HEADER[category];
  return (
    <li role="presentation" data-testid="group-category" data-category={category}
      className="mt-2 flex items-center gap-2 px-1 text-caption font-medium text-fg-2 first:mt-0">
      <span className="h-2 w-2 rounded-full" style={{ background: h.color }} aria-hidden="true" />
      {h.label ?? t(h.labelKey ?? "quvixCategories.other")}
    </li>
  );
}

const HEALTH_KEY = ["quvix", "perf-monitor", "90m"] as const;

function HealthStrip({ group }: { group: string }) {
  const { t, i18n } = useTranslation();
  // One request serves every card: the cards share the key.
  const q = useQuery({
    queryKey: HEALTH_KEY,
    queryFn: async () => {
      const reply = await quvixApi.consoleRequest({ method: "GET", path: "/perf-metrics/monitor-v2", query: { range: "90m", view: "compact" } });
      const data = validateHealthReply((reply as { data?: unknown } | null)?.data);
      if (!data) throw new Error("unexpected monitor reply");
      return data;
    },
    staleTime: 60_000,
    gcTime: 60_000,
    refetchInterval: 60_000,
    refetchIntervalInBackground: false,
    retry: false,
  });
  // Reading the fetch time re-renders the strip after every refetch, also when the reply is
  // unchanged, so an outdated reply turns stale on screen.
  const now = Math.max(Date.now(), q.dataUpdatedAt);
  const view = healthView(group, { loading: q.isLoading, failed: q.isError, data: q.data ?? null }, Math.floor(now / 1000));
  const time = (ts: number) => formatTime(ts * 1000, i18n.language);
  return (
    <div className="mt-1.5" data-testid="health-strip" data-state={view.state}>
      <div className="flex items-center justify-between gap-2 text-badge text-fg-3">
        <span>{t("quvixHealth.window")}</span>
        <span data-testid="health-state" title={q.error ? quvixErrorText(q.error, i18n.language, (k, v) => t(k, v)) : undefined}>{t(healthStatusKey(view.state))}</span>
      </div>
      <div className="mt-0.5 flex h-2.5 gap-px" aria-hidden="true">
        {view.cells.map((c, i) => (
          <span key={i} className={cx("min-w-px flex-1", c ? healthColor(c.status) : "bg-subtle")}
            title={c ? t("quvixHealth.cellTooltip", { time: time(c.ts), status: t(healthStatusKey(c.status)) }) : undefined} />
        ))}
      </div>
    </div>
  );
}

interface RecentRoute {
  group?: string;
  requestedAt?: number;
  rateMultiplier?: number | null;
}

function RouteStatus({ app }: { app: AppId }) {
  const { t, i18n } = useTranslation();
  const q = useQuery({
    queryKey: ["quvix", "recent-device-route", app],
    queryFn: () => quvixApi.getRecentDeviceRoute(app) as Promise<RecentRoute | null>,
    staleTime: 30_000,
    refetchInterval: 60_000,
    retry: 1,
  });
  const when = (ms: number) => formatDateTime(ms, i18n.language);
  let body: string;
  if (q.isLoading) body = t("common.loading");
  else if (q.isError) body = t("codexAuto.routeFailed", { error: quvixErrorText(q.error, i18n.language, (k, v) => t(k, v)) });
  else if (!q.data?.group) body = t("codexAuto.routeNone");
  else {
    const m = q.data.rateMultiplier;
    body = t("codexAuto.routeGroup", { group: typeof m === "number" && Number.isFinite(m) ? `${q.data.group} · ${m}x` : q.data.group });
    if (typeof q.data.requestedAt === "number") body += ` · ${t("codexAuto.routeRequestedAt", { time: when(q.data.requestedAt * 1000) })}`;
  }
  return (
    <div className="mt-1.5 rounded-control bg-subtle px-2 py-1 text-badge text-fg-2" data-testid="codex-auto-route">
      <span className="font-medium text-fg-1">{t("codexAuto.routeTitle")}</span> · {body}
      {q.dataUpdatedAt ? <span className="text-fg-3"> · {t("codexAuto.routeUpdatedAt", { time: when(q.dataUpdatedAt) })}</span> : null}
      {/* A failure in the page's words may point to the application's own: they are folded here. */}
      {q.isError ? <RawDetails text={rawErrorText(q.error)} headline={body} testId="codex-auto-route-details" /> : null}
    </div>
  );
}

function PreferenceSelector({ provider, current, busy, onApply }: {
  provider: Provider; current: boolean; busy: boolean; onApply: (p: Provider) => void;
}) {
  const { t } = useTranslation();
  const stored = storedCodexAutoPreference(provider);
  const [choice, setChoice] = useState<CodexAutoPreference>(stored);
  return (
    <div className="mt-1.5 flex flex-wrap items-center gap-2" data-testid="codex-auto-preference">
      <label className="text-badge text-fg-2" htmlFor={`codex-auto-${provider.id}`}>{t("codexAuto.title")}</label>
      <Select id={`codex-auto-${provider.id}`} value={choice} onChange={(e) => setChoice(e.target.value as CodexAutoPreference)} className="h-control-sm">
        {CODEX_AUTO_PREFERENCES.map((p) => <option key={p} value={p}>{t(`codexAuto.${p}.title`)}</option>)}
      </Select>
      {/* While a group switch runs, every switch on the cards waits and says so. */}
      <Button size="sm" variant="outline" disabled={busy || (current && choice === stored)} data-testid="codex-auto-apply"
        title={busy ? t("common.loading") : undefined}
        onClick={() => onApply({ ...provider, meta: { ...((provider.meta as object) ?? {}), codexAutoPreference: choice } })}>
        {current && choice === stored ? t("codexAuto.applied") : t("codexAuto.apply")}
      </Button>
      <span className="w-full text-badge text-fg-3">{t(`codexAuto.${choice}.description`)}</span>
    </div>
  );
}

/** The lines a managed group's card shows under its name. */
export const GroupCardExtras = memo(function GroupCardExtras({ app, provider, current, busy, onApply }: {
  app: AppId; provider: Provider; current: boolean; busy: boolean; onApply: (p: Provider) => void;
}) {
  const codexAuto = isCodexAutoGroup(provider);
  const name = groupNameOf(provider).trim();
  return (
    <>
      {name !== CODEX_AUTO ? <HealthStrip group={name} /> : null}
      {codexAuto && current && APPS[app].groups?.routeStatus ? <RouteStatus app={app} /> : null}
      {codexAuto && !APPS[app].groups?.noPreference ? <PreferenceSelector provider={provider} current={current} busy={busy} onApply={onApply} /> : null}
    </>
  );
});
