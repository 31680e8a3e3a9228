// The Data section of the settings page: the data folder, SQL import and export, database
// backups, the other backup folders, cloud sync through WebDAV or S3, the privacy filter and
// the diagnostic log. Each panel is a file of its own under `data/`.
import type { AppSettings } from "../lib/api/settings";
import type { SettingsForm } from "../lib/useSettings";
import { BackupsPanel } from "./data/BackupsPanel";
import { CloudSyncPanel } from "./data/CloudSyncPanel";
import { DataDirPanel } from "./data/DataDirPanel";
import { DiagnosticLogsPanel } from "./data/DiagnosticLogsPanel";
import { LocationsPanel } from "./data/LocationsPanel";
import { PrivacyFilterPanel } from "./data/PrivacyFilterPanel";
import { SqlPanel } from "./data/SqlPanel";

export { backupDisplayName, formatBytes } from "./data/format";
export { detectWebDavPreset } from "./data/syncSettings";
export { readLogConfig, readPrivacyFilterConfig } from "./data/storedConfig";

export function DataSection({ editable, autoSave, form }: {
  editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean>; form: SettingsForm;
}) {
  return (
    <>
      <DataDirPanel form={form} />
      <SqlPanel />
      <BackupsPanel editable={editable} autoSave={autoSave} />
      <LocationsPanel />
      <CloudSyncPanel editable={editable} autoSave={autoSave} />
      <PrivacyFilterPanel />
      <DiagnosticLogsPanel />
    </>
  );
}
