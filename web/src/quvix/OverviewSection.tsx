// The account overview: the route selector, the balance, today's charge and tokens, the
// sign-in e-mail, the balance converted per group, and the notice of the legacy local route
// optimisation. Every failure keeps the figures shown before.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type QueryClient, useQuery, useQueryClient } from "@tanstack/react-query";
import { quvixApi, quvixEndpointApi } from "../lib/api/quvix";
import { settingsApi } from "../lib/api/settings";
import { rawErrorText } from "../lib/errorText";
import { Button, cx } from "../components/ui";
import { toast } from "../components/toast";
import { useGroupMetadata } from "../providers/groups/GroupExtras";
import { accelerationErrorCode, balanceConversion, todayFigures, todayRange, yuan } from "./overview";
import { DASHBOARD_KEY, dashboardQuery, generation, refetchProviders, ROUTE_KEY, storeCatalog, syncGate, useDashboard, useQuvixError, useRoute, useSyncRunning } from "./useQuvix";
import { ModelSyncButton } from "./ModelSync";
import { IconRefresh, IconRoute } from "./icons";
import { AccountChangedError } from "./quvixSession";
import { QUVIX_USAGE_LOG_URL } from "./links";
import { queryKeys } from "../lib/queryKeys";
import { hostKindOf } from "../shell/windowChrome";

const TODAY_KEY = queryKeys.quvix.today;
const USER_KEY = ["quvix", "user-self"] as const;
const ACCELERATION_KEY = ["quvix", "acceleration"] as const;

const todayQuery = {
  queryKey: TODAY_KEY,
  // A failure counts as no statistics.
  queryFn: () => generation.guard(() =>
    quvixApi.consoleRequest({ method: "GET", path: "/data/self", query: todayRange(new Date()) })
      .then((r) => (r as { data?: unknown } | null)?.data ?? null, () => null)),
  // Asked again on every entering and refresh (only the dashboard is kept for 30 s); a focus
  // of the window asks nothing.
  staleTime: 0,
  refetchOnWindowFocus: false,
  retry: false,
};

const userQuery = {
  queryKey: USER_KEY,
  queryFn: () => generation.guard(() => quvixApi.consoleRequest({ method: "GET", path: "/user/self" }).then((r) => r?.data ?? null)),
  staleTime: 0,
  refetchOnWindowFocus: false,
  retry: false,
};

/** The first failure of the overview's reads worth telling (not one of an account since left). */
function loadFailure(results: { isError: boolean; error: unknown }[]): { error: unknown } | undefined {
  return results.find((r) => r.isError && !(r.error instanceof AccountChangedError));
}

/**
 * The reads of entering the overview, side by side: the dashboard (taken from the cache while
 * it is fresh), today's statistics and the account (always asked; a read the section's own
 * queries have on their way is joined, not repeated). Resolves to the first failure worth telling.
 */
export function readOverview(client: QueryClient): Promise<{ error: unknown } | undefined> {
  const settled = (p: Promise<unknown>) => p.then(() => ({ isError: false, error: null }), (error: unknown) => ({ isError: true, error }));
  return Promise.all([settled(client.fetchQuery(dashboardQuery)), settled(client.fetchQuery(todayQuery)), settled(client.fetchQuery(userQuery))])
    .then(loadFailure);
}

export function OverviewSection() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const dashboard = useDashboard();
  const today = useQuery(todayQuery);
  const user = useQuery(userQuery);
  const catalog = useGroupMetadata();
  const [syncing, setSyncing] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const anySync = useSyncRunning();

  // Entering the overview starts one background synchronisation (shared with other callers);
  // its failures are only logged.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    syncGate.sync(false).then((result) => {
      storeCatalog(client, result);
      refetchProviders(client);
    }, (e) => console.warn("Quvix group sync failed", rawErrorText(e)));
  }, [client]);

  const tellFailure = (e: unknown) => toast.error(quvixError(e, "quvixPage.overview.loadFailed"));

  // Entering reads what is not cached (joining the reads the queries start themselves); a
  // failure is told once, and the figures shown before stay.
  const entered = useRef(false);
  useEffect(() => {
    if (entered.current) return;
    entered.current = true;
    void readOverview(client).then((failure) => {
      if (failure) tellFailure(failure.error);
    });
    // Told once per entering; the reads themselves belong to the queries.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client]);

  const refresh = async () => {
    setRefreshing(true);
    try {
      const failure = loadFailure(await Promise.all([dashboard.refetch(), today.refetch(), user.refetch()]));
      if (failure) tellFailure(failure.error);
    } finally {
      setRefreshing(false);
    }
  };

  const refreshFigures = () => {
    for (const queryKey of [DASHBOARD_KEY, TODAY_KEY]) void client.invalidateQueries({ queryKey });
  };

  const data = dashboard.data;
  const figures = todayFigures(today.data ?? null, data?.quotaPerUnit);
  const balance = typeof data?.balance === "number" ? data.balance : null;
  const conversion = balanceConversion(catalog ?? [], balance);
  const userEmail = (user.data as { email?: unknown } | null)?.email;
  const email = data?.email || (typeof userEmail === "string" ? userEmail : "");

  return (
    <div className="flex flex-col gap-5" data-testid="quvix-overview">
      <header className="flex flex-wrap items-end gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-caption text-fg-3">{t("quvixPage.overview.eyebrow")}</div>
          <h2 className="text-page font-semibold text-fg-1">{t("quvixPage.overview.title")}</h2>
          <p className="text-caption text-fg-3">{t("quvixPage.overview.description")}</p>
        </div>
        <Button variant="outline" onClick={() => void refresh()} disabled={refreshing} data-testid="quvix-refresh">
          <IconRefresh />{t("quvixPage.overview.refresh")}
        </Button>
        <ModelSyncButton blocked={switching} onRunning={setSyncing} onDone={refreshFigures} />
      </header>

      <RouteSelector blocked={syncing || anySync} onSwitching={setSwitching} onDone={refreshFigures} />

      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <Figure label={t("quvixPage.overview.balance")} value={yuan(balance, 2)} testId="quvix-balance" />
        <Figure label={t("quvixPage.overview.todayCharge")} value={yuan(figures.charge, 4)} testId="quvix-today-charge" />
        <Figure label={t("quvixPage.overview.todayTokens")} value={figures.tokens === null ? "—" : figures.tokens.toLocaleString(i18n.language)}
          sub={figures.requests === null ? undefined : t("quvixPage.overview.requests", { count: figures.requests })} testId="quvix-today-tokens" />
        <Figure label={t("quvixPage.overview.email")} value={email || "—"} testId="quvix-email-figure" small />
      </div>
      <div className="flex flex-wrap items-center gap-2 text-caption text-fg-3">
        <span>{t("quvixPage.overview.delayNote")}</span>
        <Button variant="link" size="sm" onClick={() => void settingsApi.openExternal(QUVIX_USAGE_LOG_URL).catch(() => toast.error(t("quvixWebConsole.openFailed")))}
          data-testid="quvix-usage-log">{t("quvixPage.overview.openUsageLog")}</Button>
      </div>

      {balance !== null && conversion.length > 0 ? (
        <section className="rounded-panel border border-line bg-surface p-4" data-testid="quvix-conversion">
          <h3 className="text-strong font-semibold text-fg-1">{t("quvixPage.overview.conversionTitle")}</h3>
          <p className="mb-2 text-caption text-fg-3">{t("quvixPage.overview.conversionHint")}</p>
          <ul className="divide-y divide-line">
            {conversion.map((c) => (
              <li key={c.id} className="flex items-center gap-3 py-1.5 text-body" data-testid="quvix-conversion-row">
                <span className="min-w-0 flex-1 truncate text-fg-1">{c.name}</span>
                <span className="text-caption text-fg-3">{c.platform}</span>
                <span className="w-16 text-right tabular-nums text-fg-2">{c.multiplier}</span>
                <span className="w-24 text-right font-medium tabular-nums text-fg-1">{c.converted}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      <LegacyAcceleration />
    </div>
  );
}

function Figure({ label, value, sub, testId, small }: { label: string; value: string; sub?: string; testId: string; small?: boolean }) {
  return (
    <div className="rounded-panel border border-line bg-surface p-4" data-testid={testId}>
      <div className="text-caption text-fg-3">{label}</div>
      <div className={cx("mt-1 truncate font-semibold tabular-nums text-fg-1", small ? "text-strong" : "text-page")} data-testid={`${testId}-value`}>{value}</div>
      {sub ? <div className="text-caption text-fg-3">{sub}</div> : null}
    </div>
  );
}

type Endpoint = "apiCn" | "apiCf";
const ROUTES: { value: Endpoint; labelKey: string; detailKey?: string; recommended?: boolean }[] = [
  { value: "apiCn", labelKey: "quvixEntry.domesticRoute", detailKey: "quvixEntry.domesticFee", recommended: true },
  { value: "apiCf", labelKey: "quvixEntry.globalRoute" },
];

export function RouteSelector({ blocked, onSwitching, onDone }: {
  blocked: boolean;
  onSwitching: (on: boolean) => void;
  /** The caller's own refresh after a switch. */
  onDone?: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const route = useRoute();
  const [switching, setSwitching] = useState(false);
  const current = route.data;

  const choose = async (endpoint: Endpoint) => {
    if (switching) return;
    setSwitching(true);
    onSwitching(true);
    const label = t(ROUTES.find((r) => r.value === endpoint)!.labelKey);
    try {
      const answer = (await quvixEndpointApi.set(endpoint)) as { endpoint?: string; updatedProviderCount?: number; requiresClientRestart?: boolean } | null;
      client.setQueryData(ROUTE_KEY, answer?.endpoint ?? endpoint);
      refetchProviders(client);
      void client.invalidateQueries({ queryKey: queryKeys.quvix.all });
      onDone?.();
      const count = answer?.updatedProviderCount ?? 0;
      const description = answer?.requiresClientRestart ? t("quvixEntry.addressUpdated", { count })
        : count > 0 ? t("quvixEntry.providersUpdated", { count }) : undefined;
      toast.success(t("quvixEntry.switched", { route: label }), { description });
    } catch (e) {
      void route.refetch();
      toast.error(t("quvixEntry.switchFailed"), { description: quvixError(e) || undefined });
    } finally {
      setSwitching(false);
      onSwitching(false);
    }
  };

  const unreadable = route.isError;
  return (
    <section className="rounded-panel border border-line bg-surface p-4" data-testid="quvix-route">
      <div className="mb-2 flex items-center gap-2">
        <IconRoute />
        <h3 className="text-strong font-semibold text-fg-1">{t("quvixEntry.selectorTitle")}</h3>
      </div>
      <p className="mb-3 text-caption text-fg-3">{t("quvixEntry.selectorHint")}</p>
      <div className="flex flex-wrap gap-2" role="group" aria-label={t("quvixEntry.selectorTitle")}>
        {ROUTES.map((r) => {
          const pressed = current === r.value;
          return (
            <button key={r.value} type="button" aria-pressed={pressed} data-testid={`quvix-route-${r.value}`}
              disabled={pressed || unreadable || switching || blocked || current === undefined}
              onClick={() => void choose(r.value)}
              className={cx("flex min-w-[200px] flex-1 flex-col items-start rounded-control border px-3 py-2 text-left transition-colors",
                pressed ? "border-action bg-action-soft" : "border-line hover:bg-subtle", "disabled:cursor-default",
                !pressed && "disabled:opacity-50")}>
              <span className="flex items-center gap-2 text-body font-medium text-fg-1">
                {t(r.labelKey)}
                {r.recommended ? <span className="rounded-full bg-action-soft px-1.5 text-badge text-action-text">{t("quvixEntry.recommended")}</span> : null}
              </span>
              {r.detailKey ? <span className="text-caption text-fg-3">{t(r.detailKey)}</span> : null}
            </button>
          );
        })}
      </div>
      {unreadable ? <p className="mt-2 text-caption text-danger" data-testid="quvix-route-error">{t("quvixEntry.readFailed")}</p> : null}
    </section>
  );
}

interface AccelerationStatus {
  enabled?: boolean;
  ip?: string | null;
  busy?: boolean;
}

/**
 * The local route optimisation of older versions: a notice and its clean-up. Only Windows
 * versions set it up, so elsewhere its status is not asked for at all (the system could only
 * answer that it has no PowerShell).
 */
function LegacyAcceleration() {
  const { t } = useTranslation();
  const quvixError = useQuvixError();
  const client = useQueryClient();
  const [running, setRunning] = useState(false);
  const status = useQuery({
    queryKey: ACCELERATION_KEY,
    queryFn: async () => (await quvixEndpointApi.acceleration("Status")) as AccelerationStatus | null,
    enabled: hostKindOf(navigator.userAgent) === "windows",
    // Read once per visit; the clean-up stores what it leaves, a failure reads it again.
    staleTime: Infinity,
    retry: false,
  });
  const s = status.data;
  if (!s || (!s.enabled && !s.ip)) return null;

  const cleanup = async () => {
    setRunning(true);
    try {
      const next = (await quvixEndpointApi.acceleration("Disable")) as AccelerationStatus | null;
      client.setQueryData(ACCELERATION_KEY, next);
      toast.success(t("legacyAcceleration.cleanupSuccess"));
    } catch (e) {
      void status.refetch();
      const code = accelerationErrorCode(e);
      const known = code ? t(`legacyAcceleration.errors.${code}`) : "";
      toast.error(t("legacyAcceleration.cleanupFailed"), { description: known || quvixError(e) || undefined });
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="flex items-center gap-3 rounded-panel border border-[var(--warning)] p-3 text-caption text-fg-2" data-testid="quvix-legacy-acceleration">
      <span className="flex-1">{t("legacyAcceleration.notice")}</span>
      <Button size="sm" variant="outline" onClick={() => void cleanup()} disabled={running || s.busy === true}>{t("legacyAcceleration.cleanup")}</Button>
    </div>
  );
}
