// The other backup folders the program keeps, with their sizes; a removable one is emptied after asking.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { settingsApi } from "../../lib/api/settings";
import { errorText, rawErrorText } from "../../lib/errorText";
import { failedFolder, showOpenFailed } from "../../lib/openFailed";
import { Button, Section } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";
import { useFormatBytes } from "../../lib/useFormatBytes";

/** A deleted backup folder changes the locations list and, for the skills one, the Skills page's restore list. */
export function refreshAfterLocationDeleted(qc: QueryClient, id: string): void {
  void qc.invalidateQueries({ queryKey: queryKeys.data.backupLocations });
  if (id === "skills") void qc.invalidateQueries({ queryKey: queryKeys.skills.backups });
}

export function LocationsPanel() {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const qc = useQueryClient();
  const locations = useQuery({ queryKey: queryKeys.data.backupLocations, queryFn: settingsApi.listBackupLocations });
  const [pending, setPending] = useState<{ id: string; path: string; size: number } | null>(null);
  const name = (id: string) => t(`settings.backupStorage.items.${id}.name`, { defaultValue: id });
  const total = (locations.data ?? []).reduce((sum, l) => sum + l.sizeBytes, 0);
  const remove = async () => {
    if (!pending) return;
    try {
      const freed = await settingsApi.deleteBackupLocation(pending.id);
      toast.success(t("settings.backupStorage.deleted", { size: formatBytes(freed) }));
    } catch (e) {
      toast.error(t("settings.backupStorage.deleteFailed"), { description: errorText(e) || undefined });
    }
    setPending(null);
    refreshAfterLocationDeleted(qc, pending.id);
  };
  return (
    <Section title={t("settings.backupStorage.title")}>
      {/* Folded away by a click on its heading; it opens unfolded. */}
      <details open className="py-2" data-testid="backup-locations">
        <summary className="cursor-pointer text-body text-fg-1" data-testid="backup-locations-total">
          {t("settings.backupStorage.total", { size: formatBytes(total) })}
        </summary>
        {locations.isError ? <p className="text-caption text-danger">{t("settings.backupStorage.loadFailed")}</p> : null}
        {(locations.data ?? []).map((l) => (
          <div key={l.id} className="flex items-center gap-2 border-b border-line py-2 last:border-b-0" data-testid={`location-${l.id}`}>
            <div className="min-w-0 flex-1">
              <div className="text-body text-fg-1">
                {name(l.id)}
                {l.id.startsWith("legacy") ? <span className="ml-2 text-caption text-fg-3">{t("settings.backupStorage.legacy")}</span> : null}
              </div>
              <div className="truncate text-caption text-fg-3" title={l.path}>{l.path}</div>
              <div className="text-caption text-fg-3">
                {`${formatBytes(l.sizeBytes)} · ${t("settings.backupStorage.itemCount", { count: l.itemCount })}`}
                {!l.deletable ? ` · ${t("settings.backupStorage.managedAbove")}` : ""}
              </div>
            </div>
            <Button size="sm" variant="ghost" onClick={() => settingsApi.revealBackupLocation(l.id).catch((e) => {
              const folder = failedFolder(e);
              if (folder) showOpenFailed("folder", folder, e, t("settings.backupStorage.revealFailed"));
              else toast.error(t("settings.backupStorage.revealFailed"), { details: rawErrorText(e) || undefined });
            })}>
              {t("settings.backupStorage.reveal")}
            </Button>
            {l.deletable ? (
              <Button size="sm" variant="ghost" onClick={() => setPending({ id: l.id, path: l.path, size: l.sizeBytes })}>
                {t("settings.backupManager.delete")}
              </Button>
            ) : null}
          </div>
        ))}
      </details>
      <ConfirmDialog open={pending !== null} testId="location-confirm"
        title={pending ? t("settings.backupStorage.deleteTitle", { name: name(pending.id) }) : ""}
        message={pending ? [t(`settings.backupStorage.items.${pending.id}.hint`, { defaultValue: "" }),
          t("settings.backupStorage.deleteText", { size: formatBytes(pending.size), path: pending.path })].filter(Boolean).join("\n\n") : ""}
        onConfirm={remove} onCancel={() => setPending(null)} />
    </Section>
  );
}
