// What the provider view shows above the list for some apps: the Claude Desktop status strip
// and the Codex official-account card; and the reset of an app's client configuration.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import type { TFunction } from "i18next";
import { desktopClientApi } from "../lib/api/accounts";
import { quvixApi } from "../lib/api/quvix";
import { type AppId, APPS, appSet } from "../lib/apps";
import { providersApi, type Provider } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { quvixErrorText } from "../quvix/quvixErrors";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Button } from "../components/ui";
import { IconHelp } from "../components/viewIcons";
import { toast } from "../components/toast";
import { queryKeys } from "../lib/queryKeys";
import { desktopStatusQuery, noDesktopClients } from "../lib/desktopStatus";

const trimSlashes = (s: string) => s.replace(/\/+$/, "");

/** The warning of a Claude Desktop status answer, or null when there is nothing to say. */
export function desktopStatusWarning(s: { supported?: boolean; expectedBaseUrl?: string; actualBaseUrl?: string } | undefined):
  { key: string; params?: Record<string, string> } | null {
  if (!s) return null;
  if (s.supported === false) return { key: "claudeDesktop.statusUnsupported" };
  if (s.expectedBaseUrl && s.actualBaseUrl && trimSlashes(s.expectedBaseUrl) !== trimSlashes(s.actualBaseUrl))
    return { key: "claudeDesktop.statusBaseUrlMismatch", params: { expected: s.expectedBaseUrl, actual: s.actualBaseUrl } };
  return null;
}

/**
 * The strip names the provider in use from the app's whole provider map: one the list leaves
 * out (the fixed "quvix-" provider, a group the listing rules hide) is still the one in use.
 */
export function ClaudeDesktopStrip({ providers, currentId }: { providers: readonly Provider[]; currentId: string | undefined }) {
  const { t } = useTranslation();
  const current = currentId ? providers.find((p) => p.id === currentId) : undefined;
  const status = useQuery({
    queryKey: queryKeys.claudeDesktopStatus,
    queryFn: providersApi.getClaudeDesktopStatus,
    refetchInterval: 5000,
  });
  const warning = desktopStatusWarning(status.data);
  return (
    <div className="mb-3" data-testid="desktop-status">
      <p className="flex flex-wrap items-center gap-1 text-caption text-fg-2">
        <span>
          {current ? t("desktopAccess.current", { name: current.name, mode: t("mode.names.direct") }) : t("desktopAccess.noCurrent")}
        </span>
        <span role="img" className="inline-flex text-fg-3" aria-label={t("desktopAccess.helpTitle")} title={t("desktopAccess.helpTitle")}>
          <IconHelp size={12} />
        </span>
        <span className="text-fg-3">{t("desktopAccess.directDiscovery")}</span>
      </p>
      {warning ? (
        <div role="alert" className="mt-2 rounded-panel border border-line bg-[var(--warning-soft,transparent)] px-3 py-2 text-caption">
          <div className="font-medium text-fg-1">
            {t("claudeDesktop.statusTitle")}
          </div>
          <div className="text-fg-2">{t(warning.key, warning.params)}</div>
        </div>
      ) : null}
    </div>
  );
}

/**
 * The official Codex provider to switch to: the one in the list read with the view, else the
 * one a fresh read of Codex's providers holds (the ensure may have just created it).
 */
export async function codexOfficialProvider(stored: readonly Provider[], reload: () => Promise<Record<string, Provider> | null | undefined>):
  Promise<Provider | undefined> {
  return stored.find((p) => p.id === "codex-official") ?? (await reload())?.["codex-official"];
}

export function CodexOfficialCard({ currentId, stored, onSwitch }: {
  currentId: string | undefined; stored: readonly Provider[]; onSwitch: (p: Provider) => Promise<void>;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const active = currentId === "codex-official";
  const go = async () => {
    setBusy(true);
    try {
      await providersApi.ensureCodexOfficialProvider();
      const official = await codexOfficialProvider(stored, () => providersApi.getAll("codex"));
      if (!official) throw new Error(t("codexOfficial.missing"));
      await onSwitch(official);
    } catch (e) {
      toast.error(t("codexOfficial.failed", { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="mb-3 flex items-center gap-3 rounded-panel border border-line bg-surface px-3 py-2">
      <span className="min-w-0 flex-1 text-body text-fg-1">{t("codexOfficial.title")}</span>
      <Button size="sm" variant="outline" disabled={active || busy} onClick={() => void go()}>
        {active ? t("codexOfficial.active") : t("codexOfficial.switch")}
      </Button>
    </div>
  );
}

export const RESETTABLE_APPS: ReadonlySet<AppId> = appSet((f) => f.resettable);

// After a reset Codex is restarted so it drops the old sign-in, and its desktop client opened
// again where this system has desktop clients (elsewhere the manager could only refuse).
async function restartCodexClient(client: QueryClient, t: TFunction) {
  try {
    await providersApi.restartCodex();
    const desktop = await client.fetchQuery(desktopStatusQuery).catch(() => null);
    if (noDesktopClients(desktop)) return;
    const { platform } = await desktopClientApi.info();
    await desktopClientApi.launch("codex-desktop", platform);
  } catch (e) {
    toast.warning(t("provider.codexRestartFailed", { error: errorText(e) }));
  }
}

// The reset dropped the synchronised groups of the app: they are written again from the service,
// whose refusals (no sign-in, say) are told in the page's words.
async function resyncGroups(client: QueryClient, t: TFunction, language: string) {
  try {
    await quvixApi.syncAccountGroups();
  } catch (e) {
    toast.warning(t("modelSync.failed", { error: quvixErrorText(e, language, (k, v) => t(k, v)) }));
  } finally {
    for (const queryKey of [queryKeys.providers.all, queryKeys.deployment.all, queryKeys.universalProviders]) void client.invalidateQueries({ queryKey });
  }
}

// The files the reset moves aside for each app, in the order the application handles them.
const RESET_FILES: Partial<Record<AppId, string[]>> = {
  claude: ["settings.json", ".claude.json"],
  codex: ["config.toml", "quvix-model-catalog.json"],
  gemini: [".env", "settings.json"],
  grokbuild: ["config.toml"],
};

export function ResetConfigDialog({ app, open, onClose, onDone }: { app: AppId; open: boolean; onClose: () => void; onDone: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const files = RESET_FILES[app] ?? [];
  const said = t("provider.resetConfigMessage", { files: files.join(", "), backup: `${files[0] ?? "config"}.quvix-backup-YYYYMMDD-HHMMSS-xxxxxxxx` });
  const message = APPS[app].resetRestarts ? `${said}\n\n${t("provider.resetConfigCodexAuthNotice")}` : said;
  return (
    <ConfirmDialog open={open} title={t("provider.resetConfigTitle")} message={message} confirmText={t("provider.resetConfig")}
      testId="reset-config"
      onConfirm={async () => {
        try {
          const r = await providersApi.resetAppConfig(app);
          const paths = r?.backupPaths ?? [];
          // The backup paths are what the user needs to get the files back: the toast stays until dismissed.
          toast.success(t("provider.resetConfigSuccess"), {
            durationMs: paths.length ? Number.POSITIVE_INFINITY : undefined,
            description: paths.length === 1 ? t("provider.resetConfigBackup", { path: paths[0] })
              : paths.length > 1 ? t("provider.resetConfigBackups", { paths: paths.join("\n") }) : undefined,
          });
          onDone();
          onClose();
          if (APPS[app].resetRestarts) await restartCodexClient(client, t);
          await resyncGroups(client, t, i18n.language);
        } catch (e) {
          toast.error(errorText(e));
        } finally {
          onClose();
        }
      }}
      onCancel={onClose} />
  );
}
