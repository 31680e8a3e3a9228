// The uninstall dialog of a tool: every installation the preview found, each with the exact
// command that removes it or the reason it must be removed by hand; the chosen plan is sent
// back unchanged, and the system checks it against the disk before anything runs.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { settingsApi } from "../lib/api/settings";
import { queryKeys } from "../lib/queryKeys";
import { Dialog } from "../components/Dialog";
import { Button } from "../components/ui";
import { ErrorNote } from "../components/ErrorNote";
import { defaultUninstallChoice, TOOL_NAMES, type UninstallCandidate } from "./toolRows";

// How an install came, in the names people know; a plain copy ("system": any other folder,
// the home folder included) names none rather than an internal word.
const INSTALL_SOURCES: Record<string, string | undefined> = {
  homebrew: "Homebrew", nvm: "nvm", volta: "Volta", fnm: "fnm", mise: "mise", bun: "bun", pnpm: "pnpm", scoop: "Scoop", pip: "pip", wsl: "WSL",
};

// What the chosen plan will do: where it runs, the exact command, and what it leaves behind.
function PlanLines({ tool, plan, envType }: { tool: string; plan: Record<string, unknown>; envType?: string }) {
  const { t } = useTranslation();
  const distro = typeof plan.wsl_distro === "string" && plan.wsl_distro ? plan.wsl_distro : null;
  return (
    <div className="mt-1" data-testid="apps-uninstall-plan">
      {distro ? <div className="text-caption text-fg-3" data-testid="apps-uninstall-wsl">{`WSL: ${distro}`}</div> : null}
      <div className="text-caption text-fg-3">{t("toolStore.willRun")}</div>
      <code className="mt-0.5 block whitespace-pre-wrap break-all rounded-control bg-subtle px-2 py-1 font-mono text-caption text-fg-2"
        data-testid="apps-uninstall-command">
        {String(plan.command)}
      </code>
      {plan.native === true ? (
        <div className="mt-1 text-caption text-fg-3" data-testid="apps-uninstall-native">{t("pageParts.appsList.nativeHint")}</div>
      ) : null}
      {tool === "hermes" && !distro && envType === "windows" ? (
        <div className="mt-1 text-caption text-warning-text" data-testid="apps-uninstall-hermes">{t("pageParts.appsList.hermesWindowsHint")}</div>
      ) : null}
    </div>
  );
}

export default function UninstallDialog({ tool, envType, shells, onClose, onConfirm, onManual }: {
  tool: string | null;
  /** The WSL shell chosen per tool: the preview looks for the installs in the same shell the row does. */
  shells?: Record<string, unknown>;
  /** Where the tool runs, as its version record says (`windows`, `wsl`, …). */
  envType?: string;
  onClose: () => void;
  /** Opens the manual uninstall commands instead. */
  onManual?: () => void;
  onConfirm: (tool: string, plan: Record<string, unknown>) => void;
}) {
  const { t } = useTranslation();
  // Each opening previews the disk afresh (nothing is kept once the dialog closes), and the list
  // is not read again while it is open: the choice made in it keeps pointing at the same entry.
  const preview = useQuery({
    queryKey: queryKeys.toolUninstallCandidates(tool ?? ""),
    queryFn: async () => (await settingsApi.prepareToolUninstall(tool as string, shells ?? {})) as UninstallCandidate[],
    enabled: tool !== null,
    retry: false,
    staleTime: Infinity,
    gcTime: 0,
    refetchOnWindowFocus: false,
  });
  const entries = tool !== null && preview.data ? preview.data : null;
  const failed = tool !== null && preview.error !== null;
  const [picked, setPicked] = useState<{ tool: string; index: number } | null>(null);
  if (tool === null && picked !== null) setPicked(null);
  const chosen = picked && picked.tool === tool ? picked.index : entries ? defaultUninstallChoice(entries) : null;

  const name = tool ? TOOL_NAMES[tool] ?? tool : "";
  const plan = entries && chosen !== null ? entries[chosen].plan : null;
  const removable = entries !== null && entries.some((e) => e.plan);
  return (
    <Dialog open={tool !== null} title={t("appTools.uninstallTitle", { tool: name })} onClose={onClose} testId="apps-uninstall-dialog" width={640}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>{t("common.cancel")}</Button>
          {onManual && (failed || (entries && entries.some((e) => !e.plan))) ? (
            <Button variant="outline" onClick={onManual} data-testid="apps-uninstall-manual">{t("toolStore.manualUninstall")}</Button>
          ) : null}
          {removable ? (
            <Button variant="destructive" disabled={!plan} data-testid="apps-uninstall-confirm"
              onClick={() => tool && plan && onConfirm(tool, plan)}>
              {t("appTools.uninstallConfirm")}
            </Button>
          ) : null}
        </>
      }>
      <p>{t("appTools.uninstallLead")}</p>
      {failed ? (
        <div className="mt-3" data-testid="apps-uninstall-error">
          <p className="text-danger">{t("appTools.uninstallUnavailable")}</p>
          {/* In the page's language; the system's own words under Details. */}
          <ErrorNote error={preview.error} className="mt-1 text-caption text-fg-3" testId="apps-uninstall-error-text" />
        </div>
      )
        : entries === null ? <p className="mt-3">{t("appTools.uninstallLoading")}</p> : (
          <>
            {!removable ? <p className="mt-3 text-danger" data-testid="apps-uninstall-error">{t("appTools.uninstallUnavailable")}</p> : null}
            <ul className="mt-3 max-h-80 overflow-auto rounded-panel border border-line" data-testid="apps-uninstall-list">
            {entries.map((entry, i) => (
              <li key={entry.path} className="flex items-start gap-2 border-b border-line px-3 py-2 last:border-b-0" data-testid="apps-uninstall-entry">
                <input type="radio" name="apps-uninstall-choice" className="mt-1" disabled={!entry.plan} checked={chosen === i}
                  onChange={() => tool && setPicked({ tool, index: i })} aria-label={entry.path} />
                <div className="min-w-0 flex-1">
                  <div className="break-all font-mono text-caption text-fg-1">{entry.path}</div>
                  <div className="text-caption text-fg-3">
                    {[entry.version ?? t("appTools.unknown"), INSTALL_SOURCES[entry.source], entry.is_path_default ? t("appTools.uninstallOnPath") : null]
                      .filter(Boolean).join(" · ")}
                  </div>
                  {!entry.plan ? <div className="mt-1 text-caption text-danger">{entry.unavailable_reason}</div> : null}
                  {entry.reinstalled_by_updater ? (
                    <div className="mt-1 text-caption text-warning-text" data-testid="apps-uninstall-updater">{t("appTools.uninstallReinstalled", { tool: name })}</div>
                  ) : null}
                  {entry.plan && chosen === i ? <PlanLines tool={tool ?? ""} plan={entry.plan} envType={envType} /> : null}
                </div>
              </li>
            ))}
            </ul>
          </>
        )}
    </Dialog>
  );
}
