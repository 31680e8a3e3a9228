// The add/edit side sheet of a universal provider. Adding starts from a preset; the Quvix type
// takes its address from the current Quvix route and its apps and models from a key group of
// the signed-in account. Editing also previews what a sync writes into each app.
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { quvixApi, quvixEndpointApi } from "../../lib/api/quvix";
import { universalProvidersApi } from "../../lib/api/providers";
import { errorText } from "../../lib/errorText";
import { quvixErrorText } from "../../quvix/quvixErrors";
import {
  REASONING_EFFORTS, UNIVERSAL_APPS, UNIVERSAL_APP_LABELS, UNIVERSAL_PRESETS, applyGroup, buildUniversalRecord, canSubmit,
  enabledApps, formFromPreset, formFromRecord, groupLabel, initialGroup, isQuvixType, offeredGroups, parseGroups,
  previewFor, quvixApiBase, sameGroup, universalSaveToast, type ModelFields, type UniversalFormValues, type UniversalPreset, type UniversalProvider,
} from "../../lib/providers/universal";
import { SideSheet } from "../../components/SideSheet";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Button, Switch, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { Field, inputClass, monoInputClass } from "../fields";
import { queryKeys } from "../../lib/queryKeys";
import { JsonEditor } from "../../components/JsonEditor";
import { useDarkTheme } from "../forms/useDarkTheme";

export type UniversalDialogTarget = { mode: "add"; preset: UniversalPreset } | { mode: "edit"; provider: UniversalProvider };

const GROUPS_KEY = ["quvix", "universal-groups"] as const;
const ROUTE_KEY = queryKeys.quvix.endpoint;
const FIVE_MINUTES = 5 * 60 * 1000;

function newUuid(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `u-${Date.now().toString(36)}`;
}

function Input({ label, value, onChange, placeholder, readOnly, testId, mono, hint, children }: {
  label: string; value: string; onChange?: (v: string) => void; placeholder?: string; readOnly?: boolean; testId?: string;
  mono?: boolean; hint?: ReactNode; children?: ReactNode;
}) {
  const id = useId();
  return (
    <Field label={label} htmlFor={id} hint={hint}>
      <div className="flex gap-1.5">
        <input id={id} className={cx(mono ? monoInputClass : inputClass, readOnly && "bg-subtle text-fg-2")} value={value}
          placeholder={placeholder} readOnly={readOnly} data-testid={testId} autoComplete="off" spellCheck={false}
          onChange={(e) => onChange?.(e.target.value)} />
        {children}
      </div>
    </Field>
  );
}

export default function UniversalProviderDialog({ target, onClose, onSaved, fromAddSheet = false }: {
  target: UniversalDialogTarget; onClose: () => void; onSaved: () => void;
  /** Opened from a preset of the add-provider sheet rather than from the manager. */
  fromAddSheet?: boolean;
}) {
  const { t, i18n } = useTranslation();
  const editing = target.mode === "edit" ? target.provider : null;
  const [preset, setPreset] = useState<UniversalPreset | null>(target.mode === "add" ? target.preset : null);
  const [values, setValues] = useState<UniversalFormValues>(() =>
    target.mode === "edit" ? formFromRecord(target.provider) : formFromPreset(target.preset, quvixApiBase(undefined)));
  const dark = useDarkTheme();
  const [showKey, setShowKey] = useState(false);
  const [busy, setBusy] = useState(false);
  const [confirmSync, setConfirmSync] = useState(false);
  const quvix = isQuvixType(values.providerType);
  const patch = (p: Partial<UniversalFormValues>) => setValues((v) => ({ ...v, ...p }));

  // The Quvix address follows the current route; an unreadable route leaves the default one.
  const route = useQuery({ queryKey: ROUTE_KEY, queryFn: () => quvixEndpointApi.get(), staleTime: 0, retry: false, enabled: quvix });
  useEffect(() => {
    if (quvix && route.data !== undefined) patch({ baseUrl: quvixApiBase(route.data) });
  }, [quvix, route.data]);

  // Key groups of the signed-in account, kept five minutes and shared by everyone asking meanwhile.
  const groupsQuery = useQuery({
    queryKey: GROUPS_KEY, queryFn: async () => parseGroups(await quvixApi.listAccountGroups()),
    staleTime: FIVE_MINUTES, gcTime: FIVE_MINUTES, retry: false, enabled: quvix,
  });
  const groups = useMemo(() => offeredGroups(groupsQuery.data ?? []), [groupsQuery.data]);
  // When the groups arrive (once per opening and type), the chosen one, "Codex Pro" or the first is
  // applied; a model the user typed while they were on their way stays as typed.
  const applied = useRef(false);
  const typedModels = useRef(new Set<keyof ModelFields>());
  useEffect(() => {
    if (!quvix || applied.current || !groupsQuery.data) return;
    applied.current = true;
    const g = initialGroup(groups, values.group);
    if (g) setValues((v) => ({ ...applyGroup(v, g), ...Object.fromEntries([...typedModels.current].map((k) => [k, v[k]])) }));
  }, [quvix, groupsQuery.data, groups, values.group]);
  const patchModel = (key: keyof ModelFields, value: string) => {
    typedModels.current.add(key);
    patch({ [key]: value });
  };

  const choosePreset = (p: UniversalPreset) => {
    setPreset(p);
    applied.current = false;
    typedModels.current.clear();
    setValues((v) => formFromPreset(p, quvixApiBase(route.data), { apiKey: v.apiKey, notes: v.notes }));
  };

  const record = useMemo(
    () => buildUniversalRecord(values, { preset, editing, newId: () => "", now: 0 }),
    [values, preset, editing],
  );
  const ready = canSubmit(values) && !busy;

  const save = async (sync: boolean) => {
    const out = buildUniversalRecord(values, { preset, editing, newId: newUuid, now: Date.now() });
    const say = (failedAt: "store" | "sync" | null, e?: unknown) => {
      const { kind, key } = universalSaveToast(editing !== null, sync, fromAddSheet, failedAt);
      toast[kind](t(key), e === undefined ? undefined : { description: errorText(e) });
    };
    setBusy(true);
    try {
      try {
        await universalProvidersApi.upsert(out);
      } catch (e) {
        // One that could not be stored keeps the dialog open with what was typed.
        say("store", e);
        return;
      }
      if (editing && !sync) {
        say(null);
      } else {
        try {
          await universalProvidersApi.sync(out.id);
          say(null);
        } catch (e) {
          say("sync", e);
        }
      }
      onSaved();
      onClose();
    } finally {
      setBusy(false);
    }
  };

  const model = (key: keyof ModelFields, label: string) => (
    <Input key={key} label={label} value={values[key]} onChange={(v) => patchModel(key, v)} mono
      placeholder={t("universalProvider.modelPlaceholder")} testId={`universal-${key}`} />
  );
  const effortId = useId();
  const appsOn = enabledApps(values);

  return (
    <>
      <SideSheet open trackUnsaved width={560} testId="universal-dialog" onClose={() => !busy && onClose()}
        title={t(editing ? "universalProvider.edit" : "universalProvider.add")}
        footer={(close) => <>
          <Button variant="outline" disabled={busy} onClick={close}>{t("common.cancel")}</Button>
          {editing ? (
            <>
              <Button variant="outline" disabled={!ready} onClick={() => void save(false)} data-testid="universal-save">{t("common.save")}</Button>
              <Button disabled={!ready} onClick={() => setConfirmSync(true)} data-testid="universal-save-sync">{t("universalProvider.saveAndSync")}</Button>
            </>
          ) : (
            <Button disabled={!ready} onClick={() => void save(true)} data-testid="universal-submit">{t("common.add")}</Button>
          )}
        </>}>
        {!editing ? (
          <div className="mb-4">
            <div className="mb-1 text-caption font-medium text-fg-2">{t("universalProvider.selectPreset")}</div>
            <div className="flex flex-wrap gap-2">
              {UNIVERSAL_PRESETS.map((p) => (
                <Button key={p.key} variant={preset?.key === p.key ? "default" : "outline"} size="sm" aria-pressed={preset?.key === p.key}
                  onClick={() => choosePreset(p)} data-testid={`universal-preset-${p.key}`}>{p.name}</Button>
              ))}
            </div>
            {preset ? <p className="mt-1.5 text-caption text-fg-3">{t(preset.descriptionKey)}</p> : null}
          </div>
        ) : null}

        {quvix ? (
          <div className="mb-4 rounded-panel border border-line bg-subtle p-3" data-testid="universal-group-box">
            <Field label={t("universalProvider.quvixGroup")} hint={t("universalProvider.quvixGroupHint")}>
              {groupsQuery.isPending ? (
                <p className="text-caption text-fg-3" data-testid="universal-group-loading">{t("universalProvider.quvixGroupLoading")}</p>
              ) : groupsQuery.isError ? (
                <div role="alert" className="text-caption text-danger-text" data-testid="universal-group-failed">
                  <p>{t("universalProvider.quvixGroupFallback")}</p>
                  <p className="mt-0.5 text-fg-3">{quvixErrorText(groupsQuery.error, i18n.language, (k, v) => t(k, v))}</p>
                </div>
              ) : (
                <select className={inputClass} value={values.group ? String(values.group.id) : ""} data-testid="universal-group"
                  aria-label={t("universalProvider.quvixGroup")}
                  onChange={(e) => {
                    const g = groups.find((x) => String(x.id) === e.target.value);
                    if (g) setValues((v) => applyGroup(v, g));
                  }}>
                  {!groups.some((g) => sameGroup(g, values.group)) ? <option value="">{t("universalProvider.quvixGroupSelect")}</option> : null}
                  {groups.map((g) => <option key={String(g.id)} value={String(g.id)}>{groupLabel(g)}</option>)}
                </select>
              )}
            </Field>
          </div>
        ) : null}

        <Input label={t("universalProvider.name")} value={values.name} onChange={(v) => patch({ name: v })} readOnly={quvix}
          placeholder={t("universalProvider.namePlaceholder")} testId="universal-name" />
        <Input label={t("universalProvider.baseUrl")} value={values.baseUrl} onChange={(v) => patch({ baseUrl: v })} readOnly={quvix}
          placeholder="https://" mono testId="universal-base-url" />
        <Field label={t("universalProvider.apiKey")}>
          <div className="flex gap-1.5">
            <input type={showKey ? "text" : "password"} className={monoInputClass} value={values.apiKey} autoComplete="off"
              spellCheck={false} aria-label={t("universalProvider.apiKey")} data-testid="universal-api-key"
              onChange={(e) => patch({ apiKey: e.target.value })} />
            <Button variant="outline" onClick={() => setShowKey((s) => !s)} aria-pressed={showKey}>
              {showKey ? t("apiKeyInput.hide") : t("apiKeyInput.show")}
            </Button>
          </div>
        </Field>
        <Input label={t("universalProvider.websiteUrl")} value={values.websiteUrl} onChange={(v) => patch({ websiteUrl: v })}
          readOnly={quvix} placeholder="https://" testId="universal-website" />
        <Field label={t("universalProvider.notes")}>
          <textarea className={cx(inputClass, "h-16 py-1.5")} value={values.notes} data-testid="universal-notes"
            aria-label={t("universalProvider.notes")} onChange={(e) => patch({ notes: e.target.value })} />
        </Field>

        <div className="mb-1 text-caption font-medium text-fg-2">{t("universalProvider.apps")}</div>
        <div className="mb-4 grid grid-cols-2 gap-2" data-testid="universal-apps">
          {UNIVERSAL_APPS.map((a) => (
            <label key={a} className="flex items-center justify-between rounded-control border border-line px-2.5 py-1.5 text-body">
              <span>{UNIVERSAL_APP_LABELS[a]}</span>
              <Switch checked={values.apps[a]} disabled={quvix} label={UNIVERSAL_APP_LABELS[a]}
                onChange={(on) => patch({ apps: { ...values.apps, [a]: on } })} />
            </label>
          ))}
        </div>

        {appsOn.length ? <div className="mb-1 text-caption font-medium text-fg-2">{t("universalProvider.models")}</div> : null}
        {values.apps.claude ? (
          <fieldset className="mb-2 grid grid-cols-2 gap-x-2 rounded-panel border border-line px-3 pt-2">
            <legend className="px-1 text-caption text-fg-3">Claude</legend>
            {model("claudeModel", t("universalProvider.claudeModel"))}
            {model("claudeHaiku", t("universalProvider.haikuModel"))}
            {model("claudeSonnet", t("universalProvider.sonnetModel"))}
            {model("claudeOpus", t("universalProvider.opusModel"))}
          </fieldset>
        ) : null}
        {values.apps.codex ? (
          <fieldset className="mb-2 grid grid-cols-2 gap-x-2 rounded-panel border border-line px-3 pt-2">
            <legend className="px-1 text-caption text-fg-3">Codex</legend>
            {model("codexModel", t("universalProvider.codexModel"))}
            <Field label={t("universalProvider.reasoningEffort")} htmlFor={effortId}>
              <select id={effortId} className={inputClass} value={values.codexEffort} data-testid="universal-codexEffort"
                onChange={(e) => patchModel("codexEffort", e.target.value)}>
                <option value="">{t("universalProvider.reasoningEffortAuto")}</option>
                {REASONING_EFFORTS.map((r) => <option key={r} value={r}>{r}</option>)}
                {values.codexEffort && !(REASONING_EFFORTS as readonly string[]).includes(values.codexEffort)
                  ? <option value={values.codexEffort}>{values.codexEffort}</option> : null}
              </select>
            </Field>
          </fieldset>
        ) : null}
        {values.apps.gemini ? (
          <fieldset className="mb-2 rounded-panel border border-line px-3 pt-2">
            <legend className="px-1 text-caption text-fg-3">Gemini</legend>
            {model("geminiModel", t("universalProvider.geminiModel"))}
          </fieldset>
        ) : null}
        {values.apps.grokbuild ? (
          <fieldset className="mb-2 rounded-panel border border-line px-3 pt-2">
            <legend className="px-1 text-caption text-fg-3">Grok Build</legend>
            {model("grokbuildModel", t("universalProvider.grokbuildModel"))}
          </fieldset>
        ) : null}

        {editing && appsOn.length ? (
          <div className="mt-4" data-testid="universal-previews">
            <div className="text-caption font-medium text-fg-2">{t("universalProvider.configJsonPreview")}</div>
            <p className="mb-2 text-caption text-fg-3">{t("universalProvider.configJsonPreviewHint")}</p>
            {appsOn.map((a) => (
              <div key={a} className="mb-2">
                <div className="mb-0.5 text-caption text-fg-3">{UNIVERSAL_APP_LABELS[a]}</div>
                <div data-testid={`universal-preview-${a}`}>
                  <JsonEditor readOnly ariaLabel={`${t("universalProvider.configJsonPreview")} ${UNIVERSAL_APP_LABELS[a]}`} darkMode={dark}
                    rows={4} value={JSON.stringify(previewFor(a, record), null, 2)} />
                </div>
              </div>
            ))}
          </div>
        ) : null}
      </SideSheet>
      <ConfirmDialog open={confirmSync} variant="info" testId="universal-sync-confirm"
        title={t("universalProvider.syncConfirmTitle")}
        message={t("universalProvider.syncConfirmDescription", { name: values.name.trim() })}
        confirmText={t("universalProvider.syncConfirm")}
        onCancel={() => setConfirmSync(false)}
        onConfirm={async () => {
          setConfirmSync(false);
          await save(true);
        }} />
    </>
  );
}
