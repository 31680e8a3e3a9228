// Where the application keeps its own data, changed after asking and followed by a restart.
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { settingsApi } from "../../lib/api/settings";
import { errorText } from "../../lib/errorText";
import { Button, Section } from "../../components/ui";
import { toast } from "../../components/toast";
import { noNativeDialog } from "../../lib/files";
import { queryKeys } from "../../lib/queryKeys";
import type { SettingsForm } from "../../lib/useSettings";
import { appDirDefaultQuery, DATA_DIR_FOLDER } from "../../lib/directorySettings";

// The example the field shows while no folder at all is known: the form the folder takes in a
// Windows user's home.
const DATA_DIR_EXAMPLE = `C:\\Users\\Name\\${DATA_DIR_FOLDER}`;

// Where the application keeps its own data. A change takes effect after a restart, which the
// page offers once the save says it is due.
export function DataDirPanel({ form }: { form: SettingsForm }) {
  const { t } = useTranslation();
  const loaded = useQuery({ queryKey: queryKeys.data.appConfigDirOverride, queryFn: settingsApi.getAppConfigDirOverride, retry: false });
  const configFile = useQuery({ queryKey: queryKeys.data.appConfigPath, queryFn: settingsApi.getAppConfigPath, retry: false });
  // The folder goes out with the page's explicit save, from this section or another one.
  // The folder the program keeps its data in, as the program's own platform writes it: also the
  // field's placeholder, so it never shows another system's kind of path.
  const resolved = (configFile.data ?? "").replace(/[\\/][^\\/]*$/, "");
  // The home directory joined with the default folder: shown while the program's own answer is missing.
  // A failure is logged as the client folders' defaults are: the field then falls back to the written example.
  const homeDefault = useQuery(appDirDefaultQuery());
  const fallback = resolved || homeDefault.data || "";
  const current = loaded.isSuccess || form.appDirChanged ? form.appDir : "";
  const changed = form.appDirChanged;
  // Reset (or emptied) while an override is set: the field shows the default folder the save
  // goes back to, not the overriding folder the program still runs from.
  const shown = changed && current === "" ? homeDefault.data || `~/${DATA_DIR_FOLDER}` : current || fallback;
  const setValue = form.updateAppDir;
  // A failed save was toasted by the form; the field keeps what was typed.
  const save = () => form.save({}).catch(() => false);
  return (
    <Section title={t("dataSync.location.title")}>
      <div className="flex flex-col gap-2 py-3" data-testid="data-dir">
        <p className="text-caption text-fg-3">{t("dataSync.location.help")}</p>
        <div className="flex gap-2">
          <input id="data-dir-input" value={shown} onChange={(e) => setValue(e.target.value)} spellCheck={false}
            aria-label={t("dataSync.location.title")} placeholder={fallback || DATA_DIR_EXAMPLE} autoComplete="off"
            className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 font-mono text-caption text-fg-1" />
          <Button variant="outline" size="sm" onClick={() =>
            settingsApi.pickDirectory(shown || undefined)
              .then((picked) => { if (picked) setValue(picked); })
              .catch((e) => {
                if (!noNativeDialog(e)) return toast.error(t("settings.pickDirectoryFailed", { error: errorText(e) }));
                toast.info(t("settings.typeFolderPath"));
                document.getElementById("data-dir-input")?.focus();
              })}>
            {t("settings.browseDirectory")}
          </Button>
          <Button variant="ghost" size="sm" onClick={() => setValue("")} title={t("settings.resetDirectory")}
            aria-label={t("settings.resetDirectory")}>↺</Button>
          {changed ? (
            <Button size="sm" disabled={form.saving} onClick={() => void save()} data-testid="data-dir-save">
              {form.saving ? t("common.saving") : t("common.save")}
            </Button>
          ) : null}
        </div>
      </div>
    </Section>
  );
}
