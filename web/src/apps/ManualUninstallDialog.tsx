// The manual uninstall commands: the verified removal commands of the shown tools for one
// environment and installation method, each with its own copy button.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { authApi } from "../lib/api/accounts";
import { Dialog } from "../components/Dialog";
import { Button, Select } from "../components/ui";
import { toast } from "../components/toast";
import type { ToolVersion } from "./toolRows";
import { hostKindOf } from "../shell/windowChrome";
import { availableMethods, detectedEnvLabels, hostEnv, manualUninstallEntries, METHOD_NAMES, type ToolEnv,
  type UninstallMethod } from "./uninstallCommands";

const ENV_LABELS: Record<ToolEnv, string> = { windows: "toolStore.envWindows", macos: "toolStore.envMacos", linux: "toolStore.envLinux" };

export default function ManualUninstallDialog({ open, tools, versions, onClose }: {
  open: boolean; tools: string[]; versions: ToolVersion[]; onClose: () => void;
}) {
  const { t } = useTranslation();
  const [env, setEnv] = useState<ToolEnv | "auto">("auto");
  const [method, setMethod] = useState<UninstallMethod>("npm");
  const host = useMemo(() => hostEnv(versions, hostKindOf(navigator.userAgent)), [versions]);
  const chosen = env === "auto" ? null : env;
  const methods = availableMethods(tools, chosen, versions, host);
  const shownMethod = methods.includes(method) ? method : methods[0];
  const entries = manualUninstallEntries(tools, shownMethod, chosen, versions, host);
  const detected = detectedEnvLabels(tools, versions);
  const copy = async (command: string) => {
    try {
      await authApi.copyText(command);
      toast.success(t("toolStore.copied"));
    } catch {
      toast.error(t("toolStore.copyFailed"));
    }
  };
  return (
    <Dialog open={open} title={t("toolStore.manualUninstall")} onClose={onClose} testId="apps-manual-uninstall-dialog" width={680}
      footer={<Button variant="ghost" onClick={onClose}>{t("common.close")}</Button>}>
      <div className="flex flex-wrap gap-4">
        <label className="flex items-center gap-2 text-caption text-fg-2">
          {t("toolStore.environment")}
          <Select value={env} onChange={(e) => setEnv(e.target.value as ToolEnv | "auto")} data-testid="apps-manual-uninstall-env">
            <option value="auto">{t("toolStore.envAuto", { detected: detected.join(" / ") || "—" })}</option>
            {(Object.keys(ENV_LABELS) as ToolEnv[]).map((e) => <option key={e} value={e}>{t(ENV_LABELS[e])}</option>)}
          </Select>
        </label>
        <label className="flex items-center gap-2 text-caption text-fg-2">
          {t("toolStore.method")}
          <Select value={shownMethod} onChange={(e) => setMethod(e.target.value as UninstallMethod)} data-testid="apps-manual-uninstall-method">
            {methods.map((m) => <option key={m} value={m}>{METHOD_NAMES[m]}</option>)}
          </Select>
        </label>
      </div>
      {entries.length === 0 ? <p className="mt-3 text-caption text-fg-3">{t("toolStore.none")}</p> : (
        <ul className="mt-3 max-h-96 overflow-auto rounded-panel border border-line" data-testid="apps-manual-uninstall-list">
          {entries.map((e) => (
            <li key={`${e.tool}-${e.command}`} className="border-b border-line px-3 py-2 last:border-b-0" data-testid="apps-manual-uninstall-entry">
              <div className="flex items-center gap-2">
                <span className="flex-1 text-body text-fg-1">
                  {e.name}{e.variant ? ` (${e.variant})` : ""}
                  {detected.length > 1 && e.env ? <span className="ml-2 text-caption text-fg-3">{t(ENV_LABELS[e.env])}</span> : null}
                </span>
                <Button size="compact" variant="outline" onClick={() => void copy(e.command)}>{t("toolStore.copy")}</Button>
              </div>
              <code className="mt-1 block break-all rounded-control bg-subtle px-2 py-1 font-mono text-caption text-fg-2">{e.command}</code>
              {e.tool === "openclaw" ? <p className="mt-1 text-caption text-fg-3">{t("toolStore.openclawHint")}</p> : null}
              {e.tool === "openclaw" && shownMethod === "bun" ? <p className="mt-1 text-caption text-fg-3">{t("toolStore.bunHint")}</p> : null}
            </li>
          ))}
        </ul>
      )}
      <p className="mt-3 text-caption text-fg-3">{t("toolStore.footer")}</p>
    </Dialog>
  );
}
