// One desktop client in the client manager's list: its status and version (for Codex the
// latest version of the plan and the download size), its folder, and the buttons its kind
// allows: download page, launch, adopt, install or update, check for updates, uninstall.
import { useTranslation } from "react-i18next";
import type { CodexPlan, ManagerInfo } from "../../lib/api/clientManager";
import { planFacts } from "./logic";
import { useFormatBytes } from "../../lib/useFormatBytes";
import { Button } from "../../components/ui";
import { AppIcon } from "../../components/icons";

/** The clients, each drawn with its vendor's icon marked as a desktop app. */
export const CLIENTS = [
  { id: "codex-desktop", name: "Codex Desktop", page: "https://openai.com/codex/", icon: "codex" },
  { id: "chatgpt-desktop", name: "ChatGPT", page: "https://openai.com/chatgpt/download/", icon: "openai" },
  { id: "claude-desktop", name: "Claude Desktop", page: "https://claude.ai/download", icon: "claude-desktop" },
] as const;
export type DesktopClient = (typeof CLIENTS)[number];

export interface ClientRowActions {
  onOpenPage: (c: DesktopClient) => void;
  onOpenFolder: (path: string) => void;
  onLaunch: (c: DesktopClient, isCodex: boolean) => void;
  onAdopt: () => void;
  onInstall: (c: DesktopClient, isCodex: boolean, installed: boolean) => void;
  onCheckUpdates: () => void;
  onUninstall: (c: DesktopClient, isCodex: boolean) => void;
}

export function ClientRow({ client: c, info, plan, desktopOs, busy, statusText, ...act }: {
  client: DesktopClient;
  info: ManagerInfo | null;
  plan: CodexPlan | null;
  desktopOs: boolean;
  busy: boolean;
  /** The status words for an installed or missing client, as this host tells it. */
  statusText: (installed: boolean) => string;
} & ClientRowActions) {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const platform = info?.platform;
  const isCodex = c.id === "codex-desktop";
  const row = isCodex ? null : info?.clients.find((x) => x.id === c.id) ?? null;
  const installed = isCodex ? !!info?.codex.installed : !!row?.installed;
  // Codex's version is its package version on Windows, the short version a Mac shows in Finder.
  const codexVersion = platform === "macos" ? info?.codex.installed?.shortVersion : info?.codex.installed?.version;
  const version = isCodex ? codexVersion ?? null : row?.version ?? null;
  const path = isCodex ? info?.codex.installed?.path ?? null : row?.path ?? null;
  const managed = isCodex && info?.codex.status === "managed";
  const automatic = isCodex ? platform === "windows" || platform === "macos" : !!row?.automaticInstallSupported;
  const facts = isCodex ? planFacts(plan) : null;
  const upToDate = facts?.upToDate === true;
  return (
    <li data-testid={`cm-client-${c.id}`} className="border-b border-line py-3 last:border-b-0">
      <div className="flex items-center gap-3">
        <span data-testid={`cm-icon-${c.id}`}><AppIcon app={c.icon} size={20} badge="desktop" /></span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2 text-body text-fg-1">
            <span className="whitespace-nowrap font-medium">{c.name}</span>
            {managed ? <span className="rounded-sm bg-subtle px-1.5 text-caption text-fg-2">{t("clientManager.managed")}</span> : null}
          </div>
          <div className="text-caption text-fg-3" data-testid={`cm-status-${c.id}`}>
            {statusText(installed)}{version ? ` · ${version}` : ""}
            {facts ? ` · ${facts.upToDate ? t("clientManager.upToDate") : t("clientManager.latest", { version: facts.latest })}` : ""}
            {facts && !facts.upToDate && facts.downloadSize ? ` · ${t("clientManager.downloadSize", { size: formatBytes(facts.downloadSize) })}` : ""}
            {facts && !facts.upToDate && facts.deltaSavings !== null ? ` · ${t("clientManager.deltaUpdate", { percent: facts.deltaSavings })}` : ""}
          </div>
          {path ? (
            <button type="button" className="truncate text-caption text-action-text hover:underline" title={t("clientManager.openFolder")}
              onClick={() => act.onOpenFolder(path)}>{path}</button>
          ) : null}
        </div>
        {/* Where the install button is the official download itself, a second button to the same page would only look like it. */}
        {automatic || (isCodex && info?.codex.status === "external") ? (
          <Button size="sm" variant="ghost" disabled={busy} data-testid={`cm-download-${c.id}`} onClick={() => act.onOpenPage(c)}>{t("clientManager.download")}</Button>
        ) : null}
        {installed ? (
          <Button size="sm" variant="outline" disabled={busy} data-testid={`cm-launch-${c.id}`}
            onClick={() => act.onLaunch(c, isCodex)}>{t("clientManager.launch")}</Button>
        ) : null}
        {isCodex && info?.codex.status === "external" ? (
          <Button size="sm" disabled={busy} onClick={act.onAdopt}>{t("clientManager.adopt")}</Button>
        ) : !automatic ? (
          <Button size="sm" variant="outline" disabled={busy} data-testid={`cm-official-${c.id}`} onClick={() => act.onOpenPage(c)}>{t("clientManager.officialDownload")}</Button>
        ) : (
          <Button size="sm" disabled={busy || upToDate} data-testid={`cm-install-${c.id}`} onClick={() => act.onInstall(c, isCodex, installed)}>
            {installed ? t("clientManager.update") : t("clientManager.install")}
          </Button>
        )}
        {isCodex && desktopOs ? (
          <Button size="sm" variant="ghost" disabled={busy} data-testid="cm-check-updates" onClick={act.onCheckUpdates}>
            {t("clientManager.checkUpdates")}
          </Button>
        ) : null}
        {installed && (!isCodex || managed) ? (
          <Button size="sm" variant="ghost" disabled={busy} data-testid={`cm-uninstall-${c.id}`}
            onClick={() => act.onUninstall(c, isCodex)}>{t("clientManager.uninstall")}</Button>
        ) : null}
      </div>
    </li>
  );
}
