// Kimi Code's fields: the provider key, its entry (type, endpoint, key or key variable) and
// the models it owns, plus the raw editor that shows the same as Kimi Code's TOML.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { FormProps } from "./types";
import {
  KIMI_TYPES, addKimiModel, isKimiAccount, kimiRawEdit, kimiToToml, readKimi, removeKimiModel, renameKimiKeyPrefix,
  setKimiModel, setKimiProviderField, setKimiProviderTable, writeKimi, type KimiSettings, type KimiTextTable,
} from "../../lib/providers/kimi";
import { Button, Select, cx } from "../../components/ui";
import { ApiKeyInput, Field, TextField, inputClass, textareaClass, KeysHiddenNote, useKeyMask } from "../fields";
import { EndpointInput, KeyValueRows } from "./entryParts";

const DEFAULT_CONTEXT = 262144;

function ModelRows({ s, providerKey, onSettings }: { s: KimiSettings; providerKey: string; onSettings: (s: KimiSettings) => void }) {
  const { t } = useTranslation();
  const [newId, setNewId] = useState("");
  const add = () => {
    if (!newId.trim()) return;
    onSettings(addKimiModel(s, providerKey, newId, DEFAULT_CONTEXT));
    setNewId("");
  };
  return (
    <Field label={t("kimi.models")} hint={t("kimi.modelSelectionHint")}>
      <table className="mb-2 w-full text-caption" data-testid="kimi-models">
        <thead>
          <tr className="text-left text-fg-3">
            <th className="pb-1 font-medium">{t("kimi.modelKey")}</th>
            <th className="pb-1 font-medium">{t("kimi.modelId")}</th>
            <th className="pb-1 font-medium">{t("kimi.contextSize")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {Object.entries(s.models).map(([key, m]) => (
            <tr key={key}>
              <td className="py-0.5 pr-2"><code className="text-fg-2">{key}</code></td>
              <td className="py-0.5 pr-2">
                <input className={inputClass} value={typeof m.model === "string" ? m.model : ""} aria-label={`${key} ${t("kimi.modelId")}`}
                  onChange={(e) => onSettings(setKimiModel(s, key, { model: e.target.value }))} />
              </td>
              <td className="py-0.5 pr-2">
                <input className={inputClass} inputMode="numeric" aria-label={`${key} ${t("kimi.contextSize")}`}
                  value={m.max_context_size === undefined ? "" : String(m.max_context_size)}
                  onChange={(e) => {
                    const text = e.target.value.trim();
                    onSettings(setKimiModel(s, key, { max_context_size: /^\d+$/.test(text) ? Number(text) : text }));
                  }} />
              </td>
              <td className="py-0.5">
                <Button size="sm" variant="ghost" onClick={() => onSettings(removeKimiModel(s, key))}>{t("common.delete")}</Button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="flex gap-1.5">
        <input className={inputClass} value={newId} placeholder="kimi-k2" aria-label={t("kimi.addModel")} data-testid="kimi-new-model"
          onChange={(e) => setNewId(e.target.value)} onKeyDown={(e) => e.key === "Enter" && add()} />
        <Button variant="outline" onClick={add} data-testid="kimi-add-model">{t("kimi.addModel")}</Button>
      </div>
    </Field>
  );
}

export default function KimiForm({ app, values, onChange, providerId, onCustomUrls }: FormProps) {
  const { t } = useTranslation();
  const s = readKimi(values.settingsConfig);
  const account = isKimiAccount(s);
  const key = providerId ?? values.providerKey;
  const [draft, setDraft] = useState<string | null>(null);
  const setSettings = (next: KimiSettings) => {
    setDraft(null);
    onChange({ settingsConfig: writeKimi(next), formProblem: null });
  };
  const str = (field: string) => (typeof s.provider[field] === "string" ? (s.provider[field] as string) : "");
  const set = (field: string, v: string) => setSettings(setKimiProviderField(s, field, v));
  const table = (field: KimiTextTable) => {
    const v = s.provider[field];
    return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  };
  const rawText = draft ?? kimiToToml(s, key);
  const rawMask = useKeyMask(rawText);
  const onRaw = (text: string) => {
    setDraft(text);
    const r = kimiRawEdit(s, text, key);
    if ("error" in r) onChange({ formProblem: r.error });
    else onChange({ settingsConfig: writeKimi(r.settings), formProblem: null });
  };
  return (
    <div data-testid="kimi-fields">
      <TextField label={t("provider.providerKey")} required value={key} testId="provider-key" placeholder="my-provider"
        hint={t("provider.providerKeyHint")} disabled={providerId !== undefined}
        onChange={(v) => onChange({ providerKey: v, settingsConfig: writeKimi(renameKimiKeyPrefix(s, values.providerKey.trim(), v.trim())) })} />
      {account ? (
        <p className="mb-3 rounded-panel border border-line bg-subtle px-3 py-2 text-caption text-fg-2" data-testid="kimi-account-note">
          {t("kimi.oauth.connectionManaged")}
        </p>
      ) : (
        <>
          <Field label={t("opencode.npmPackage")}>
            <Select className="w-full" value={str("type") || "openai"} aria-label={t("opencode.npmPackage")} data-testid="kimi-type"
              onChange={(e) => set("type", e.target.value)}>
              {KIMI_TYPES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
            </Select>
          </Field>
          <EndpointInput app={app} providerId={providerId} label={t("providerForm.apiEndpoint")} value={str("base_url")}
            onCustomUrls={onCustomUrls} onChange={(v) => set("base_url", v)} />
          <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={!str("api_key_env")} value={str("api_key")}
            onChange={(v) => set("api_key", v)} />
          <TextField label={t("kimi.apiKeyEnv")} value={str("api_key_env")} placeholder="KIMI_API_KEY" hint={t("kimi.apiKeyEnvHint")}
            onChange={(v) => set("api_key_env", v)} />
          <KeyValueRows label={t("kimi.env")} hint={t("kimi.envHint")} map={table("env")} testId="kimi-env" namePlaceholder="KIMI_API_KEY"
            onChange={(rows) => setSettings(setKimiProviderTable(s, "env", rows))} />
          <KeyValueRows label={t("kimi.customHeaders")} map={table("custom_headers")} testId="kimi-headers" namePlaceholder="X-Custom-Header"
            onChange={(rows) => setSettings(setKimiProviderTable(s, "custom_headers", rows))} />
        </>
      )}
      <ModelRows s={s} providerKey={key} onSettings={setSettings} />
      <Field label={t("kimi.configToml")} hint={t("kimi.configTomlHint")}
        error={values.formProblem ? t(values.formProblem.key, values.formProblem.params) : null}>
        <textarea className={cx(textareaClass, "h-48 py-2 font-mono text-caption")} spellCheck={false} value={rawMask.text}
          readOnly={rawMask.hidden} aria-label={t("kimi.configToml")} data-testid="kimi-config-toml" onChange={(e) => onRaw(e.target.value)}
          onBlur={() => !values.formProblem && setDraft(null)} />
        {rawMask.hidden ? <KeysHiddenNote onShow={rawMask.reveal} /> : null}
      </Field>
    </div>
  );
}
