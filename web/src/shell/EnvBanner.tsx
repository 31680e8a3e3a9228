// The environment-conflict banner above the view: variables in the user's or the system's
// environment that override what QuvixHub writes into a client's files. The chosen ones are
// deleted after a confirmation, with a backup first; the banner then checks again and goes
// away when none remain. A host that cannot look (the command fails) shows no banner.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppId } from "../lib/apps";
import { shellCommands } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { Button } from "../components/ui";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { IconClose, IconWarning } from "../components/icons";
import { toast } from "../components/toast";
import {
  bannerDismissed, conflictKey, dismissBanner, envAppChecked, envConflictChecker, mergeConflicts, sourceTextKey,
  STARTUP_ENV_APPS, toggleAll, type EnvConflict,
} from "./envConflicts";

// One checker per page load: a host that cannot look is asked once, not once per app.
const conflictsOf = envConflictChecker((app) => shellCommands.checkEnvConflicts(app),
  (app, e) => console.debug("check_env_conflicts failed", app, e));

export function EnvBanner({ app }: { app: AppId }) {
  const { t } = useTranslation();
  const [dismissed, setDismissed] = useState(bannerDismissed);
  const [conflicts, setConflicts] = useState<EnvConflict[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const checked = useRef<AppId[]>([]);

  const check = useCallback(async (apps: readonly AppId[]) => {
    checked.current = [...checked.current, ...apps.filter((a) => !checked.current.includes(a))];
    const found = await conflictsOf(apps);
    if (found.length) setConflicts((known) => mergeConflicts(known, found));
  }, []);

  // At start the apps of the start (whichever app the page opens on); then the new app at
  // every change of app, asked again each time (its variables may have been set since).
  const shown = useRef<AppId | null>(null);
  useEffect(() => {
    if (dismissed) return;
    const first = shown.current === null;
    if (shown.current === app) return;
    shown.current = app;
    if (first) void check(STARTUP_ENV_APPS);
    else if (envAppChecked(app)) void check([app]);
  }, [app, check, dismissed]);

  if (dismissed || conflicts.length === 0) return null;

  const remove = async () => {
    const selected = conflicts.filter((c) => chosen.has(conflictKey(c)));
    if (selected.length === 0) {
      toast.warning(t("env.error.noSelection"));
      return;
    }
    setDeleting(true);
    try {
      const answer = (await shellCommands.deleteEnvVars(selected)) as { backupPath?: string } | null;
      toast.success(t("env.delete.success"), {
        description: `${t("env.backup.location")} ${answer?.backupPath ?? ""}`.trim(), durationMs: 5000,
      });
      setChosen(new Set());
      setConflicts(await conflictsOf(checked.current));
    } catch (e) {
      toast.error(t("env.delete.error"), { description: errorText(e) || undefined });
    } finally {
      setDeleting(false);
    }
  };

  const allChosen = conflicts.every((c) => chosen.has(conflictKey(c)));
  return (
    <div role="alert" data-testid="env-banner" className="border-b border-line bg-warning-soft px-4 py-3 text-body text-fg-1">
      <div className="flex items-start gap-3">
        <IconWarning size={18} className="mt-0.5 shrink-0 text-warning-text" />
        <div className="min-w-0 flex-1">
          <div className="font-semibold">{t("env.warning.title")}</div>
          <div className="text-caption text-fg-2">{t("env.warning.description", { count: conflicts.length })}</div>
        </div>
        <Button variant="outline" size="compact" onClick={() => setExpanded((v) => !v)} data-testid="env-banner-toggle">
          {expanded ? t("env.actions.collapse") : t("env.actions.expand")}
        </Button>
        <button type="button" aria-label={t("common.close")} title={t("common.close")} data-testid="env-banner-close"
          className="rounded-control p-1 text-fg-3 hover:bg-subtle"
          onClick={() => { dismissBanner(); setDismissed(true); }}>
          <IconClose size={16} />
        </button>
      </div>
      {expanded ? (
        <div className="mt-3 pl-8">
          <label className="flex items-center gap-2 text-caption text-fg-2">
            <input type="checkbox" checked={allChosen} data-testid="env-select-all"
              onChange={() => setChosen((now) => toggleAll(conflicts, now))} />
            {t("env.actions.selectAll")}
          </label>
          <ul className="mt-2 max-h-96 overflow-y-auto rounded-panel border border-line bg-surface" data-testid="env-list">
            {conflicts.map((c) => {
              const key = conflictKey(c);
              const place = sourceTextKey(c);
              return (
                <li key={key} className="flex items-start gap-2 border-b border-line px-3 py-2 last:border-b-0" data-testid="env-row">
                  <input type="checkbox" className="mt-1" aria-label={c.varName} checked={chosen.has(key)}
                    onChange={(e) => setChosen((now) => {
                      const next = new Set(now);
                      if (e.target.checked) next.add(key);
                      else next.delete(key);
                      return next;
                    })} />
                  <div className="min-w-0 flex-1 text-caption">
                    <div className="font-mono text-body text-fg-1">{c.varName}</div>
                    <div className="break-all text-fg-2">{t("env.field.value")} <span className="font-mono">{c.varValue}</span></div>
                    <div className="break-all text-fg-3">{t("env.field.source")} {place ? t(place) : c.sourcePath}</div>
                  </div>
                </li>
              );
            })}
          </ul>
          <div className="mt-2 flex justify-end gap-2">
            <Button variant="outline" size="compact" disabled={chosen.size === 0 || deleting} onClick={() => setChosen(new Set())}
              data-testid="env-clear-selection">
              {t("env.actions.clearSelection")}
            </Button>
            <Button variant="destructive" size="compact" disabled={deleting} data-testid="env-delete"
              onClick={() => (chosen.size === 0 ? toast.warning(t("env.error.noSelection")) : setConfirming(true))}>
              {deleting ? t("env.actions.deleting") : t("env.actions.deleteSelected", { count: chosen.size })}
            </Button>
          </div>
        </div>
      ) : null}
      <ConfirmDialog open={confirming} testId="env-confirm" title={t("env.confirm.title")}
        message={`${t("env.confirm.message", { count: chosen.size })}\n\n${t("env.confirm.backupNotice")}`}
        confirmText={t("env.confirm.confirm")}
        onConfirm={async () => {
          setConfirming(false);
          await remove();
        }}
        onCancel={() => setConfirming(false)} />
    </div>
  );
}
