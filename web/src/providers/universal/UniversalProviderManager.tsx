// The list of universal providers: sync, duplicate, edit and delete, each followed by a reload
// of the list and of the apps' providers made from them.
import { lazy, Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { universalProvidersApi } from "../../lib/api/providers";
import { errorText } from "../../lib/errorText";
import {
  UNIVERSAL_APP_LABELS, duplicateUniversal, enabledApps, isQuvixType, universalList, type UniversalProvider,
} from "../../lib/providers/universal";
import { FullPageSheet } from "../../components/Sheet";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ProviderIcon } from "../../components/ProviderIcon";
import { Button } from "../../components/ui";
import { toast } from "../../components/toast";
import type { UniversalDialogTarget } from "./UniversalProviderDialog";
import { queryKeys } from "../../lib/queryKeys";

const UniversalProviderDialog = lazy(() => import("./UniversalProviderDialog"));

export const UNIVERSAL_KEY = queryKeys.universalProviders;

function newUuid(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `u-${Date.now().toString(36)}`;
}

function Chip({ children, testId }: { children: React.ReactNode; testId?: string }) {
  return <span className="rounded-full bg-subtle px-2 py-0.5 text-badge text-fg-2" data-testid={testId}>{children}</span>;
}

function Card({ u, onSync, onDuplicate, onEdit, onDelete }: {
  u: UniversalProvider; onSync: () => void; onDuplicate: () => void; onEdit: () => void; onDelete: () => void;
}) {
  const { t } = useTranslation();
  const quvix = isQuvixType(u.providerType);
  const apps = enabledApps(u);
  return (
    <div className="group flex min-w-0 flex-col gap-2 rounded-panel border border-line bg-surface p-3 shadow-v7-sm"
      data-testid="universal-card" data-id={u.id}>
      <div className="flex min-w-0 items-center gap-2.5">
        <ProviderIcon icon={u.icon} name={u.name} color={u.iconColor} size={28} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-body font-medium text-fg-1" data-testid="universal-card-name">{u.name}</div>
          <div className="truncate text-caption text-fg-3">{quvix ? "Quvix" : u.providerType}</div>
        </div>
      </div>
      <div className="truncate font-mono text-caption text-fg-2" title={u.baseUrl || undefined}>{u.baseUrl || "-"}</div>
      <div className="flex flex-wrap gap-1">
        {u.group?.name ? <Chip testId="universal-card-group">{u.group.name}</Chip> : null}
        {apps.length
          ? apps.map((a) => <Chip key={a} testId="universal-card-app">{UNIVERSAL_APP_LABELS[a]}</Chip>)
          : <span className="text-caption text-fg-3">{t("universalProvider.noAppsEnabled")}</span>}
      </div>
      {u.notes ? <p className="line-clamp-2 text-caption text-fg-3">{u.notes}</p> : null}
      <div className="-mx-1 mt-auto flex flex-wrap justify-end gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
        <Button variant="ghost" size="sm" onClick={onSync} data-testid="universal-sync">{t("universalProvider.sync")}</Button>
        {!quvix ? <Button variant="ghost" size="sm" onClick={onDuplicate} data-testid="universal-duplicate">{t("universalProvider.duplicate")}</Button> : null}
        <Button variant="ghost" size="sm" onClick={onEdit} data-testid="universal-edit">{t("common.edit")}</Button>
        {!quvix ? <Button variant="ghost" size="sm" onClick={onDelete} data-testid="universal-delete">{t("common.delete")}</Button> : null}
      </div>
    </div>
  );
}

export default function UniversalProviderManager({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [dialog, setDialog] = useState<UniversalDialogTarget | null>(null);
  const [syncing, setSyncing] = useState<UniversalProvider | null>(null);
  const [deleting, setDeleting] = useState<UniversalProvider | null>(null);
  const list = useQuery({
    queryKey: UNIVERSAL_KEY, queryFn: async () => universalList(await universalProvidersApi.getAll()), retry: false,
  });
  useEffect(() => {
    if (list.error) toast.error(t("universalProvider.loadError"), { description: errorText(list.error) });
  }, [list.error, list.errorUpdatedAt, t]);

  // The list and every app's providers (a sync or delete changes those made from it).
  const reload = () => Promise.all([
    client.invalidateQueries({ queryKey: UNIVERSAL_KEY }),
    client.invalidateQueries({ queryKey: queryKeys.providers.all }),
  ]);

  const sync = async (u: UniversalProvider) => {
    try {
      await universalProvidersApi.sync(u.id);
      toast.success(t("universalProvider.synced"));
    } catch (e) {
      toast.error(t("universalProvider.syncError"), { description: errorText(e) });
    } finally {
      setSyncing(null);
      await reload();
    }
  };

  const remove = async (u: UniversalProvider) => {
    try {
      await universalProvidersApi.delete(u.id);
      toast.success(t("universalProvider.deleted"));
    } catch (e) {
      toast.error(t("universalProvider.deleteError"), { description: errorText(e) });
    } finally {
      setDeleting(null);
      await reload();
    }
  };

  const duplicate = async (u: UniversalProvider) => {
    const copy = duplicateUniversal(u, newUuid(), Date.now());
    try {
      await universalProvidersApi.upsert(copy);
      await universalProvidersApi.sync(copy.id);
      toast.success(t("universalProvider.duplicatedAndSynced"));
    } catch (e) {
      toast.error(t("universalProvider.duplicateError"), { description: errorText(e) });
    } finally {
      await reload();
    }
  };

  const items = list.data ?? [];
  return (
    <>
      <FullPageSheet open testId="universal-manager" onClose={onClose}
        title={<span>{t("universalProvider.title")} {list.data ? <span className="text-caption font-normal text-fg-3" data-testid="universal-count">{items.length}</span> : null}</span>}>
        <div className="mx-auto max-w-[1040px] p-5">
          <p className="mb-4 text-caption text-fg-3">{t("universalProvider.description")}</p>
          {list.isPending ? (
            <div className="flex justify-center py-10" aria-busy="true">
              <span className="h-5 w-5 animate-spin rounded-full border-2 border-line border-t-[var(--action-bg)]" role="status"
                aria-label={t("common.loading")} />
            </div>
          ) : items.length === 0 ? (
            <div className="rounded-panel border border-dashed border-line px-4 py-10 text-center" data-testid="universal-empty">
              <p className="text-body text-fg-1">{t("universalProvider.empty")}</p>
              <p className="mt-1 text-caption text-fg-3">{t("universalProvider.emptyHint")}</p>
            </div>
          ) : (
            <div className="grid grid-cols-1 gap-3 md:grid-cols-2 lg:grid-cols-3" data-testid="universal-list">
              {items.map((u) => (
                <Card key={u.id} u={u} onSync={() => setSyncing(u)} onDuplicate={() => void duplicate(u)}
                  onEdit={() => setDialog({ mode: "edit", provider: u })} onDelete={() => setDeleting(u)} />
              ))}
            </div>
          )}
        </div>
      </FullPageSheet>
      {dialog ? (
        <Suspense fallback={null}>
          <UniversalProviderDialog target={dialog} onClose={() => setDialog(null)} onSaved={() => void reload()} />
        </Suspense>
      ) : null}
      <ConfirmDialog open={syncing !== null} variant="info" testId="universal-sync-confirm"
        title={t("universalProvider.syncConfirmTitle")}
        message={t("universalProvider.syncConfirmDescription", { name: syncing?.name ?? "" })}
        confirmText={t("universalProvider.syncConfirm")}
        onCancel={() => setSyncing(null)} onConfirm={() => (syncing ? sync(syncing) : undefined)} />
      <ConfirmDialog open={deleting !== null} testId="universal-delete-confirm"
        title={t("universalProvider.deleteConfirmTitle")}
        message={t("universalProvider.deleteConfirmDescription", { name: deleting?.name ?? "" })}
        confirmText={t("common.delete")}
        onCancel={() => setDeleting(null)} onConfirm={() => (deleting ? remove(deleting) : undefined)} />
    </>
  );
}
