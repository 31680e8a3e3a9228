// Hermes' provider entry: key, connection, API mode, model list (the first is Hermes' default)
// and the delay between requests.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { parseEntry, positiveNumber, setAt, strAt, type Obj } from "../../lib/providers/entryJson";
import { HERMES_MODES, hermesModels } from "../../lib/providers/hermes";
import { Button, Select } from "../../components/ui";
import { ApiKeyInput, Field, TextField, inputClass } from "../fields";
import type { FormProps } from "./types";
import { PresetKeyLink } from "../PresetFields";
import { EndpointInput, KeyField, ModelPickerButton, useEntryFetch } from "./entryParts";
import { useLiveKeys } from "./OpenCodeFields";

export default function HermesFields({ app, values, onChange, providerId, onCustomUrls, preset }: FormProps) {
  const { t } = useTranslation();
  const liveKeysNote = useLiveKeys(app, values, onChange);
  const entry = parseEntry(values.settingsConfig) ?? {};
  const fetch = useEntryFetch({ app, baseUrl: strAt(entry, ["base_url"]).trim(), apiKey: strAt(entry, ["api_key"]).trim() });
  const set = (next: Obj) => onChange({ settingsConfig: JSON.stringify(next, null, 2) });
  const models = hermesModels(entry);
  const setModels = (list: Obj[]) => set({ ...entry, models: list });
  const delay = entry.rate_limit_delay;
  return (
    <>
      <KeyField label={t("hermes.form.providerKey")} value={values.providerKey} error={liveKeysNote} onChange={(providerKey) => onChange({ providerKey })} />
      <EndpointInput app={app} providerId={providerId} label={t("providerForm.apiEndpoint")} value={strAt(entry, ["base_url"])}
        onCustomUrls={onCustomUrls} onChange={(v) => set(setAt(entry, ["base_url"], v))}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
      <ApiKeyInput label={t("providerForm.apiKey")} official={values.category === "official"} required={values.category !== "cloud_provider"} value={strAt(entry, ["api_key"])}
        onChange={(v) => set(setAt(entry, ["api_key"], v))} />
      <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={strAt(entry, ["base_url"])} />
      <Field label={t("hermes.form.apiMode")}>
        <Select className="w-full" value={strAt(entry, ["api_mode"]) || "chat_completions"} aria-label={t("hermes.form.apiMode")}
          onChange={(e) => set(setAt(entry, ["api_mode"], e.target.value))}>
          {/* A mode the list does not know is shown as it is, not as the first of the list. */}
          {strAt(entry, ["api_mode"]) && !HERMES_MODES.some(([v]) => v === strAt(entry, ["api_mode"]))
            ? <option value={strAt(entry, ["api_mode"])}>{strAt(entry, ["api_mode"])}</option> : null}
          {HERMES_MODES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
        </Select>
      </Field>
      <Field label={t("opencode.models")} hint={t("hermes.form.modelsHint")}>
        <div className="mb-1.5 flex gap-1.5">
          <Button variant="outline" size="sm" onClick={() => setModels([...models, { id: "" }])}>{t("opencode.addModel")}</Button>
          <ModelPickerButton fetch={fetch} configured={models.map((m) => String(m.id ?? "")).filter(Boolean)}
            onApply={(add, remove) => setModels([...models.filter((m) => !remove.includes(String(m.id))), ...add.map((id) => ({ id }))])} />
        </div>
        {models.map((m, i) => {
          const put = (next: Obj | null) => setModels(next === null ? models.filter((_, j) => j !== i) : models.map((x, j) => (j === i ? next : x)));
          return (
            <div key={i} className="mb-1.5 flex items-center gap-1.5">
              <input className={inputClass} value={String(m.id ?? "")} placeholder={t("opencode.modelId")} aria-label={t("opencode.modelId")}
                onChange={(e) => put({ ...m, id: e.target.value })} />
              <input className={inputClass} value={String(m.name ?? "")} placeholder={t("opencode.modelName")} aria-label={t("opencode.modelName")}
                onChange={(e) => put(setAt(m, ["name"], e.target.value || undefined))} />
              <input className={inputClass} value={typeof m.context_length === "number" ? String(m.context_length) : ""}
                placeholder={t("hermes.form.contextLength")} aria-label={t("hermes.form.contextLength")}
                onChange={(e) => put(setAt(m, ["context_length"], positiveNumber(e.target.value)))} />
              <label className="flex shrink-0 items-center gap-1 text-caption text-fg-2">
                <input type="checkbox" checked={m.supports_vision === true} onChange={(e) => put(setAt(m, ["supports_vision"], e.target.checked || undefined))} />
                {t("hermes.form.supportsVision")}
              </label>
              <Button variant="ghost" size="sm" onClick={() => put(null)} aria-label={t("common.delete")}>×</Button>
            </div>
          );
        })}
      </Field>
      <DelayField label={t("hermes.form.rateLimitDelay")} hint={t("hermes.form.rateLimitDelayHint")} value={delay}
        onChange={(n) => set(setAt(entry, ["rate_limit_delay"], n))} />
    </>
  );
}

const delayOf = (text: string) => (text.trim() === "" || !Number.isFinite(Number(text)) ? undefined : Number(text));

/**
 * The delay in seconds as typed: the field keeps the text ("0." on the way to "0.5") while the
 * entry holds its number, and shows the entry's value again when that changes elsewhere (the JSON).
 */
function DelayField({ label, hint, value, onChange }: { label: string; hint: string; value: unknown; onChange: (n: number | undefined) => void }) {
  const shown = typeof value === "number" ? String(value) : "";
  const [text, setText] = useState(shown);
  useEffect(() => setText((old) => (delayOf(old) === value ? old : shown)), [value, shown]);
  return (
    <TextField label={label} hint={hint} value={text} placeholder="0" testId="hermes-rate-limit-delay"
      onChange={(v) => {
        setText(v);
        onChange(delayOf(v));
      }} />
  );
}
