// The dialog that opens a provider's client in a new terminal: the folder (recent ones kept in
// browser storage), the client's skip-permissions option and extra arguments, remembered per app.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { type AppId, APPS } from "../../lib/apps";
import { providersApi, type Provider } from "../../lib/api/providers";
import { settingsApi } from "../../lib/api/settings";
import { authApi } from "../../lib/api/accounts";
import { errorText } from "../../lib/errorText";
import { noNativeDialog } from "../../lib/files";
import {
  agyBoundAccount, loadTerminalPrefs, parseRecentDirs, RECENT_DIRS_KEY, runsIsolated, saveTerminalPrefs, skipPermissionsFlag,
  splitDirLabel, terminalArgs, terminalClientName, type KeyValueStore,
} from "../../lib/providers/terminal";
import { Dialog } from "../../components/Dialog";
import { IconClose, IconInfo, IconWarning } from "../../components/icons";
import { RawDetails } from "../../components/ErrorNote";
import { Button, Switch, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";

const isMac = typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);

// An example in the client's own words: a model flag with one of its own models where the
// client takes one that way, else an option every client has.
const EXTRA_ARGS_EXAMPLES: Partial<Record<AppId, string>> = {
  claude: "--model sonnet", codex: "--model gpt-5", gemini: "--model gemini-2.5-pro",
};

function storage(): KeyValueStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** What the program answered when it did not open the terminal for a reason the page can say. */
export interface TerminalObstacle {
  reason: "toolMissing" | "noDisplay" | "noTerminal";
  tool: string;
  command: string;
  message: string;
}

export function terminalObstacle(error: unknown): TerminalObstacle | null {
  const value = (error as { value?: unknown } | null)?.value;
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (v.reason !== "toolMissing" && v.reason !== "noDisplay" && v.reason !== "noTerminal") return null;
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  return { reason: v.reason, tool: text(v.tool), command: text(v.command), message: text(v.message) };
}

export default function TerminalDialog({ app, provider, onClose, onOpenApps }: {
  app: AppId; provider: Provider; onClose: () => void; onOpenApps?: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const initial = useMemo(() => loadTerminalPrefs(storage(), app), [app]);
  const [recent, setRecent] = useState(initial.recent);
  const [cwd, setCwd] = useState(initial.cwd);
  const [skip, setSkip] = useState(initial.skipPermissions);
  const [extraArgs, setExtraArgs] = useState(initial.extraArgs);
  const [busy, setBusy] = useState(false);
  const [obstacle, setObstacle] = useState<TerminalObstacle | null>(null);

  // Opening switches Antigravity's own sign-in only where it can be switched (macOS) and only
  // when the card is bound to an account other than the one in use.
  const agyAccount = APPS[app].terminalSwitchesAccount && isMac ? agyBoundAccount(provider) : "";
  const agyStatus = useQuery({
    queryKey: queryKeys.agy.authStatus,
    queryFn: () => authApi.getStatus("agy_oauth") as Promise<{ default_account_id?: string | null }>,
    enabled: agyAccount !== "",
    retry: false,
  });
  const switchesAccount = agyAccount !== "" && agyStatus.data !== undefined && agyStatus.data?.default_account_id !== agyAccount;
  const agyRunning = useQuery({
    queryKey: queryKeys.agy.isRunning,
    queryFn: () => authApi.agyAccountIsRunning(),
    enabled: switchesAccount,
    retry: false,
  });

  const removeRecent = (dir: string) => {
    const next = recent.filter((d) => d !== dir);
    setRecent(next);
    try {
      // Re-read first so a folder another window added meanwhile is not lost.
      const stored = parseRecentDirs(storage()?.getItem(RECENT_DIRS_KEY)).filter((d) => d !== dir);
      storage()?.setItem(RECENT_DIRS_KEY, JSON.stringify(stored));
    } catch {
      // Storage refused: the folder is gone from this dialog only.
    }
  };

  const browse = async () => {
    try {
      const chosen = await settingsApi.pickDirectory(cwd.trim() || undefined);
      if (chosen) setCwd(chosen);
    } catch (e) {
      if (!noNativeDialog(e)) return toast.error(errorText(e));
      // A browser cannot hand over a folder's path: the field takes it typed.
      toast.info(t("settings.typeFolderPath"));
      document.querySelector<HTMLInputElement>("[data-testid=terminal-cwd]")?.focus();
    }
  };

  const open = async () => {
    if (busy) return;
    setBusy(true);
    const args = terminalArgs({ cwd, skipPermissions: skip, extraArgs });
    setObstacle(null);
    try {
      await providersApi.openTerminal(provider.id, app, args.cwd, args.skipPermissions, args.extraArgs);
      saveTerminalPrefs(storage(), app, { recent, cwd, skipPermissions: skip, extraArgs });
      toast.success(t("provider.terminalOpened"));
      if (switchesAccount) void client.invalidateQueries({ queryKey: queryKeys.agy.authStatus });
      onClose();
    } catch (e) {
      // Nothing opened: the dialog stays and says why, with what the user can do instead.
      // The failure is told as every failed opening is; a reason the page knows is said in its
      // language, and the note below adds what to do about it.
      const known = terminalObstacle(e);
      if (known) setObstacle(known);
      const reason = known ? t(`provider.terminalReason.${known.reason}`, { tool: known.tool }) : errorText(e);
      toast.error(`${t("provider.terminalOpenFailed")}: ${reason}`);
      setBusy(false);
    }
  };

  const others = recent.filter((d) => d !== cwd.trim());
  const flag = skipPermissionsFlag(app);
  return (
    <Dialog open testId="terminal-dialog" title={t("provider.openTerminalDialog.title")} onClose={onClose}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>{t("common.cancel")}</Button>
          <Button onClick={() => void open()} disabled={busy} data-testid="terminal-open">
            {busy ? t("provider.openTerminalDialog.opening") : t("provider.openTerminalDialog.open")}
          </Button>
        </>
      }>
      <div className="flex flex-col gap-3 whitespace-normal">
        <p>{t("provider.openTerminalDialog.description", { name: provider.name, client: terminalClientName(app) })}</p>
        <label className="flex flex-col gap-1">
          <span className="text-caption font-medium text-fg-1">{t("provider.openTerminalDialog.directory")}</span>
          <span className="flex gap-2">
            <input value={cwd} onChange={(e) => setCwd(e.target.value)} data-testid="terminal-cwd" spellCheck={false}
              placeholder={t("provider.openTerminalDialog.directoryPlaceholder")}
              className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 font-mono text-caption text-fg-1" />
            <Button variant="outline" onClick={() => void browse()} data-testid="terminal-browse">{t("provider.openTerminalDialog.browse")}</Button>
          </span>
        </label>
        {others.length > 0 ? (
          <div className="flex flex-col gap-1">
            <span className="text-caption text-fg-3">{t("provider.openTerminalDialog.recent")}</span>
            <ul className="flex flex-col gap-0.5" data-testid="terminal-recent">
              {others.map((dir) => {
                const { name, parent } = splitDirLabel(dir);
                return (
                  <li key={dir} className="flex items-center gap-1 rounded-control hover:bg-subtle" data-testid="terminal-recent-item" data-dir={dir}>
                    <button type="button" onClick={() => setCwd(dir)} title={dir} className="min-w-0 flex-1 truncate px-2 py-1 text-left text-caption">
                      <span className="text-fg-1">{name}</span>
                      {parent ? <span className="ml-2 text-fg-3">{parent}</span> : null}
                    </button>
                    <Button variant="ghost" size="icon-compact" aria-label={t("provider.openTerminalDialog.removeRecent", { path: dir })}
                      title={t("provider.openTerminalDialog.removeRecent", { path: dir })} onClick={() => removeRecent(dir)}
                      data-testid="terminal-recent-remove">
                      <IconClose size={11} />
                    </Button>
                  </li>
                );
              })}
            </ul>
          </div>
        ) : null}
        <div className="flex items-center justify-between gap-3">
          <span className="flex flex-col">
            <span className="text-caption font-medium text-fg-1">{t("provider.openTerminalDialog.skipPermissions", { flag })}</span>
            <span className="text-caption text-fg-3">{t("provider.openTerminalDialog.skipPermissionsHint")}</span>
          </span>
          <span data-testid="terminal-skip">
            <Switch checked={skip} onChange={setSkip} label={t("provider.openTerminalDialog.skipPermissions", { flag })} />
          </span>
        </div>
        <label className="flex flex-col gap-1">
          <span className="text-caption font-medium text-fg-1">{t("provider.openTerminalDialog.extraArgs")}</span>
          <input value={extraArgs} onChange={(e) => setExtraArgs(e.target.value)} data-testid="terminal-extra-args" spellCheck={false}
            placeholder={t("provider.openTerminalDialog.extraArgsPlaceholder", { example: EXTRA_ARGS_EXAMPLES[app] ?? "--help" })}
            className="h-control rounded-control border border-line bg-surface px-2 font-mono text-caption text-fg-1" />
        </label>
        {runsIsolated(app, provider) ? (
          <div className="flex gap-2 rounded-panel border border-line bg-subtle px-3 py-2 text-caption" data-testid="terminal-isolation">
            <IconInfo size={14} className="mt-0.5 shrink-0 text-fg-3" />
            <span>
              <span className="block font-medium text-fg-1">{t("provider.openTerminalDialog.isolationTitle")}</span>
              <span className="text-fg-2">{t("provider.openTerminalDialog.isolationDescription", { client: terminalClientName(app) })}</span>
            </span>
          </div>
        ) : null}
        {obstacle ? <TerminalObstacleNote obstacle={obstacle} onOpenApps={onOpenApps ? () => { onClose(); onOpenApps(); } : undefined} /> : null}
        {switchesAccount ? (
          <div className={cx("flex gap-2 rounded-panel border px-3 py-2 text-caption",
            agyRunning.data ? "border-[var(--warning)] text-fg-1" : "border-line text-fg-2")} data-testid="terminal-agy-switch">
            <IconWarning size={14} className="mt-0.5 shrink-0" />
            <span>
              {t("provider.openTerminalDialog.agySwitch")}
              {agyRunning.data ? <span className="block">{t("provider.openTerminalDialog.agyRunning")}</span> : null}
            </span>
          </div>
        ) : null}
      </div>
    </Dialog>
  );
}

function TerminalObstacleNote({ obstacle, onOpenApps }: { obstacle: TerminalObstacle; onOpenApps?: () => void }) {
  const { t } = useTranslation();
  const copy = () => void authApi.copyText(obstacle.command)
    .then(() => toast.success(t("common.copiedToClipboard")), (e) => toast.error(errorText(e)));
  const key = obstacle.reason === "toolMissing" ? "provider.terminalToolMissing"
    : obstacle.reason === "noDisplay" ? "provider.terminalNoDisplay" : "provider.terminalNoProgram";
  return (
    <div role="alert" className="flex flex-col gap-2 rounded-panel border border-[var(--warning)] px-3 py-2 text-caption text-fg-1"
      data-testid="terminal-obstacle" data-reason={obstacle.reason}>
      <span className="flex gap-2">
        <IconWarning size={14} className="mt-0.5 shrink-0" />
        <span data-testid="terminal-obstacle-text">{t(key, { tool: obstacle.tool })}</span>
      </span>
      {obstacle.reason === "toolMissing" ? (
        onOpenApps ? (
          <span>
            <Button variant="outline" size="sm" onClick={onOpenApps} data-testid="terminal-open-apps">{t("provider.terminalOpenApps")}</Button>
          </span>
        ) : null
      ) : obstacle.command ? (
        <span className="flex items-center gap-2">
          <code className="min-w-0 flex-1 select-all break-all rounded-control bg-subtle px-2 py-1 font-mono" data-testid="terminal-command">{obstacle.command}</code>
          <Button variant="outline" size="sm" onClick={copy} data-testid="terminal-copy-command">{t("common.copy")}</Button>
        </span>
      ) : null}
      {obstacle.message ? <RawDetails text={obstacle.message} testId="terminal-obstacle-details" /> : null}
    </div>
  );
}
