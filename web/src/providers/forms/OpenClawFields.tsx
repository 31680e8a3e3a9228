// OpenClaw's provider entry: key, connection, protocol, the browser user-agent switch and the
// model list with token prices.
import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { isObj, objAt, parseEntry, positiveNumber, setAt, strAt, type Obj } from "../../lib/providers/entryJson";
import { OPENCLAW_PROTOCOLS, addOpenClawModel, fillOpenClawModel, openClawModels, setOpenClawModel, setUserAgent, userAgentOn } from "../../lib/providers/openclaw";
import { knownFacts } from "../../lib/providers/opencode";
import { Button, Select, Switch } from "../../components/ui";
import { ApiKeyInput, Field, inputClass, useKnownModels } from "../fields";
import type { FormProps } from "./types";
import { PresetKeyLink } from "../PresetFields";
import { EndpointInput, KeyField, ModelPickerButton, useEntryFetch } from "./entryParts";
import { useLiveKeys } from "./OpenCodeFields";

const num = (v: unknown) => (typeof v === "number" ? String(v) : "");

export default function OpenClawFields({ app, values, onChange, providerId, onCustomUrls, preset }: FormProps) {
  const { t } = useTranslation();
  const rowIds = useId();
  const liveKeysNote = useLiveKeys(app, values, onChange);
  const entry = parseEntry(values.settingsConfig) ?? {};
  const fetch = useEntryFetch({ app, baseUrl: strAt(entry, ["baseUrl"]).trim(), apiKey: strAt(entry, ["apiKey"]).trim() });
  const set = (next: Obj) => onChange({ settingsConfig: JSON.stringify(next, null, 2) });
  const models = openClawModels(entry);
  const known = useKnownModels(fetch.models);
  const filled = (m: Obj) => fillOpenClawModel(m, knownFacts(known, String(m.id ?? "")));
  const setModel = (i: number, m: Obj | null) => set(setOpenClawModel(entry, i, m));
  return (
    <>
      <KeyField label={t("openclaw.providerKey")} value={values.providerKey} error={liveKeysNote} onChange={(providerKey) => onChange({ providerKey })} />
      <EndpointInput app={app} providerId={providerId} label={t("providerForm.apiEndpoint")} value={strAt(entry, ["baseUrl"])}
        onCustomUrls={onCustomUrls} onChange={(v) => set(setAt(entry, ["baseUrl"], v))}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
      <ApiKeyInput label={t("providerForm.apiKey")} official={values.category === "official"} required={values.category !== "cloud_provider"} value={strAt(entry, ["apiKey"])}
        onChange={(v) => set(setAt(entry, ["apiKey"], v))} />
      <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={strAt(entry, ["baseUrl"])} />
      <Field label={t("openclaw.apiProtocol")} hint={t("openclaw.apiProtocolHint")}>
        <Select className="w-full" value={strAt(entry, ["api"])} aria-label={t("openclaw.apiProtocol")}
          onChange={(e) => set(setAt(entry, ["api"], e.target.value))}>
          {/* A protocol the list does not know is shown as it is, not as the first of the list. */}
          {strAt(entry, ["api"]) && !OPENCLAW_PROTOCOLS.some(([v]) => v === strAt(entry, ["api"]))
            ? <option value={strAt(entry, ["api"])}>{strAt(entry, ["api"])}</option> : null}
          {OPENCLAW_PROTOCOLS.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
        </Select>
      </Field>
      <div className="mb-3">
        <label className="flex items-center gap-2 text-caption text-fg-2">
          <Switch checked={userAgentOn(entry)} label={t("openclaw.userAgent")} onChange={(on) => set(setUserAgent(entry, on))} />
          {t("openclaw.userAgent")}
        </label>
        <p className="mt-1 text-caption text-fg-3" data-testid="openclaw-user-agent-hint">{t("openclaw.userAgentHint")}</p>
      </div>
      <Field label={t("openclaw.models")}>
        <div className="mb-1.5 flex gap-1.5">
          <Button variant="outline" size="sm" onClick={() => set(addOpenClawModel(entry))}>{t("openclaw.addModel")}</Button>
          <ModelPickerButton fetch={fetch} configured={models.map((m) => String(m.id ?? "")).filter(Boolean)}
            onApply={(add, remove) => set({ ...entry, models: [...models.filter((m) => !remove.includes(String(m.id))),
              ...add.map((id) => filled({ id, name: id, input: ["text"] }))] })} />
        </div>
        {models.length === 0 ? <p className="text-caption text-fg-3">{t("openclaw.noModels")}</p> : null}
        {models.map((m, i) => (
          <div key={i} className="mb-2 grid grid-cols-4 gap-1.5 rounded-control border border-line p-2">
            <input className={inputClass} value={String(m.id ?? "")} placeholder={t("openclaw.modelId")} aria-label={t("openclaw.modelId")}
              onChange={(e) => setModel(i, { ...m, id: e.target.value })}
              // Filled once the id is complete: a prefix typed on the way may name another model.
              onBlur={() => {
                const next = filled(m);
                if (next !== m) setModel(i, next);
              }} />
            <input className={inputClass} value={String(m.name ?? "")} placeholder={t("opencode.modelName")} aria-label={t("opencode.modelName")}
              onChange={(e) => setModel(i, { ...m, name: e.target.value })} />
            {/* The row's own words are in the page's language, as Pi's model rows are. */}
            <input className={inputClass} value={num(m.contextWindow)} placeholder={t("pi.form.contextWindow")} aria-label={t("pi.form.contextWindow")}
              onChange={(e) => setModel(i, setAt(m, ["contextWindow"], positiveNumber(e.target.value)))} />
            <input className={inputClass} value={num(m.maxTokens)} placeholder={t("pi.form.maxTokens")} aria-label={t("pi.form.maxTokens")}
              onChange={(e) => setModel(i, setAt(m, ["maxTokens"], positiveNumber(e.target.value)))} />
            <label className="flex items-center gap-1.5 text-caption text-fg-2">
              <input type="checkbox" checked={m.reasoning === true} onChange={(e) => setModel(i, { ...m, reasoning: e.target.checked })} />
              {t("pi.form.reasoning")}
            </label>
            {/* The group names itself in view: a hover title alone left the two boxes unexplained. */}
            <span role="group" aria-labelledby={`${rowIds}-input-${i}`} className="col-span-2 flex items-center gap-3 text-caption text-fg-2">
              <span id={`${rowIds}-input-${i}`} className="text-fg-3" data-testid="openclaw-input-types">{t("openclaw.inputTypes")}</span>
              {["text", "image"].map((kind) => {
                const input = Array.isArray(m.input) ? (m.input as string[]) : [];
                return (
                  <label key={kind} className="flex items-center gap-1">
                    <input type="checkbox" checked={input.includes(kind)} onChange={(e) => setModel(i, {
                      ...m, input: e.target.checked ? [...input.filter((x) => x !== kind), kind] : input.filter((x) => x !== kind),
                    })} />
                    {kind}
                  </label>
                );
              })}
            </span>
            <Button variant="ghost" size="sm" onClick={() => setModel(i, null)} aria-label={t("common.delete")}>×</Button>
            <span className="col-span-4 text-caption text-fg-3">{t("openclaw.modelCost")}</span>
            {COST_FIELDS.map(([k, text]) => (
              <CostInput key={k} field={k} label={t(text)} value={objAt(m, ["cost"])[k]}
                onChange={(n) => {
                  const cost = setAt(isObj(m.cost) ? m.cost : {}, [k], n);
                  setModel(i, setAt(m, ["cost"], Object.keys(cost).length ? cost : undefined));
                }} />
            ))}
          </div>
        ))}
      </Field>
    </>
  );
}

// The four prices of a model, each named in the page's language.
const COST_FIELDS = [
  ["input", "openclaw.costInput"], ["output", "openclaw.costOutput"], ["cacheRead", "openclaw.costCacheRead"],
  ["cacheWrite", "openclaw.costCacheWrite"],
] as const;

const costOf = (text: string): number | undefined => {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) && n >= 0 ? n : undefined;
};

/**
 * A price in dollars per million tokens as typed: the field keeps the text ("0." on the way to
 * "0.15") while the entry holds its number, and shows the entry's value again when that changes
 * elsewhere (the JSON).
 */
function CostInput({ field, label, value, onChange }: {
  field: string; label: string; value: unknown; onChange: (n: number | undefined) => void;
}) {
  const shown = typeof value === "number" ? String(value) : "";
  const [text, setText] = useState(shown);
  useEffect(() => setText((old) => (costOf(old) === value ? old : shown)), [value, shown]);
  return (
    <input className={inputClass} placeholder={label} aria-label={label} value={text} data-testid={`openclaw-cost-${field}`}
      onChange={(e) => {
        setText(e.target.value);
        onChange(costOf(e.target.value));
      }} />
  );
}
