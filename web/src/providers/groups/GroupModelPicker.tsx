// The model picker of a managed group: the group's supported models as check boxes, saved
// into the provider's settings through the usual update. Claude Desktop takes the group's
// models as they are, so there the list is only shown.
import { askAgain } from "../../lib/transport";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { type AppId, APPS } from "../../lib/apps";
import { providersApi, type Provider } from "../../lib/api/providers";
import { quvixApi } from "../../lib/api/quvix";
import { errorText, rawErrorText } from "../../lib/errorText";
import { quvixErrorText } from "../../quvix/quvixErrors";
import { RawDetails } from "../../components/ErrorNote";
import { configuredModelIds, groupIdOf, pickerModels, readGroupList, withPickedModels } from "../../lib/providers/groups";
import { FullPageSheet } from "../../components/Sheet";
import { Button } from "../../components/ui";
import { toast } from "../../components/toast";
import { GROUP_METADATA_KEY } from "./GroupExtras";
import { providerUpdated } from "../savedToast";

/**
 * The catalogue as the picker reads it: asked again each time the picker opens, also when the
 * view's copy is still fresh, since what is saved is limited to the models the group offers now.
 * The copy already held shows meanwhile.
 */
export const pickerGroupsQuery = {
  queryKey: GROUP_METADATA_KEY,
  queryFn: async () => readGroupList(await quvixApi.listAccountGroups()),
  staleTime: 300_000,
  refetchOnMount: "always",
  retry: false,
} as const;

export default function GroupModelPicker({ app, provider, onClose, onSaved }: {
  app: AppId; provider: Provider; onClose: () => void; onSaved: () => void;
}) {
  const { t, i18n } = useTranslation();
  const readOnly = !!APPS[app].groups?.claudeModelsOnly;
  const groups = useQuery(pickerGroupsQuery);
  const id = groupIdOf(provider);
  const group = groups.data?.find((g) => g.id === id);
  const models = useMemo(() => (group ? pickerModels(group) : []), [group]);
  const [checked, setChecked] = useState<ReadonlySet<string>>(() => new Set(configuredModelIds(provider.settingsConfig)));
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    try {
      providerUpdated(t, app,
        await providersApi.update({ ...provider, settingsConfig: withPickedModels(app, provider.settingsConfig, checked, models) }, app, provider.id));
      onSaved();
      onClose();
    } catch (e) {
      toast.error(t("notifications.updateFailed", { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  const toggle = (m: string) => setChecked((s) => {
    const next = new Set(s);
    if (next.has(m)) next.delete(m);
    else next.add(m);
    return next;
  });

  // The service's own refusal (no sign-in, say) in the page's words, its words under Details.
  const failure = groups.isError ? quvixErrorText(groups.error, i18n.language, (k, v) => t(k, v)) : "";
  let body;
  if (groups.isLoading) body = <p className="text-body text-fg-3">{t("common.loading")}</p>;
  else if (groups.isError || !group) {
    body = (
      <div role="alert" className="flex flex-col items-start gap-2" data-testid="group-models-error">
        <p className="break-words text-body text-danger-text" data-testid="group-models-error-text">
          {groups.isError ? failure : t("quvixGroups.groupGone")}
        </p>
        {groups.isError ? <RawDetails text={rawErrorText(groups.error)} headline={failure} /> : null}
        <Button size="sm" variant="outline" onClick={() => {
          askAgain("list_quvix_account_groups");
          void groups.refetch();
        }} data-testid="group-models-retry">{t("common.retry")}</Button>
      </div>
    );
  } else if (models.length === 0) body = <p className="text-body text-fg-3">{t("quvixGroups.noModels")}</p>;
  else {
    body = (
      <ul className="flex flex-col gap-1" data-testid="group-models">
        {models.map((m) => (
          <li key={m}>
            <label className="flex items-center gap-2 rounded-control px-2 py-1 text-body text-fg-1 hover:bg-subtle">
              <input type="checkbox" checked={checked.has(m)} disabled={readOnly} onChange={() => toggle(m)} />
              <span className="truncate">{m}</span>
            </label>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <FullPageSheet open trackUnsaved title={provider.name} onClose={onClose} backLabel={t("provider.backToList")} testId="group-model-picker"
      footer={readOnly ? undefined : (close) => (
        <>
          <Button variant="ghost" onClick={close}>{t("common.cancel")}</Button>
          {/* Not before the fresh answer: until then the list may hold models the group has dropped. */}
          <Button onClick={() => void save()} disabled={saving || !group || groups.isFetching || groups.isError} data-testid="group-models-save">
            {saving ? t("common.saving") : t("common.save")}
          </Button>
        </>
      )}>
      <div className="mx-auto flex max-w-2xl flex-col gap-3 p-4">
        <p className="text-caption text-fg-3">{t("quvixGroups.modelsHint")}</p>
        {readOnly ? <p className="text-caption text-fg-2" data-testid="group-models-read-only">{t("quvixGroups.readOnly")}</p> : null}
        {body}
      </div>
    </FullPageSheet>
  );
}
