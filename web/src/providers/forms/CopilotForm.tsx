// Copilot CLI's fields. The official sign-in picks a model, a reasoning effort and the GitHub
// account; a provider with its own endpoint is an entry of the CLI's providers.json with its
// models.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { FormProps } from "./types";
import {
  COPILOT_EFFORTS, COPILOT_FORMATS, COPILOT_NUMBER_FIELDS, cleanProviderId, fetchHeaders, headersText, isCopilotOfficial,
  modelsOf, parseHeaders, parseSettings, readFormat, setFormat, tokenValue, type CopilotFormat,
} from "../../lib/providers/copilot";
import { Button, Select, cx } from "../../components/ui";
import { RouteAccountPicker } from "../accounts/AccountPickers";
import { ApiKeyInput, FetchButton, Field, ModelPickerDialog, TextField, inputClass, textareaClass, useModelFetch } from "../fields";
import { EndpointInput } from "./entryParts";

type Obj = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v : "");

function ModelRow({ m, onModel, onRemove }: { m: Obj; onModel: (m: Obj) => void; onRemove: () => void }) {
  const { t } = useTranslation();
  const text = (field: string, label: string, placeholder?: string) => (
    <input className={inputClass} value={m[field] === undefined ? "" : String(m[field])} aria-label={label} placeholder={placeholder}
      onChange={(e) => {
        const next = { ...m };
        const v = COPILOT_NUMBER_FIELDS.includes(field as never) ? tokenValue(e.target.value) : e.target.value;
        if (v === undefined) delete next[field];
        else next[field] = v;
        onModel(next);
      }} />
  );
  return (
    <div className="mb-2 rounded-control border border-line p-2" data-testid="copilot-model">
      <div className="mb-1.5 grid grid-cols-3 gap-1.5">
        {text("id", t("copilot.form.modelId"), "gpt-5")}
        {text("name", t("copilot.form.modelName"), t("copilot.form.modelName"))}
        {text("wireModel", t("copilot.form.wireModel"), t("copilot.form.wireModel"))}
      </div>
      <div className="grid grid-cols-[1fr_1fr_1fr_auto] gap-1.5">
        {text("maxContextWindowTokens", t("copilot.form.maxContextWindowTokens"), t("copilot.form.maxContextWindowTokens"))}
        {text("maxPromptTokens", t("copilot.form.maxPromptTokens"), t("copilot.form.maxPromptTokens"))}
        {text("maxOutputTokens", t("copilot.form.maxOutputTokens"), t("copilot.form.maxOutputTokens"))}
        <Button size="sm" variant="ghost" onClick={onRemove}>{t("common.delete")}</Button>
      </div>
    </div>
  );
}

export default function CopilotForm({ values, onChange, providerId, onCustomUrls }: FormProps) {
  const { t } = useTranslation();
  const settings = parseSettings(values.settingsConfig);
  const official = isCopilotOfficial(settings, values.presetId, values.category, providerId === undefined);
  const write = (next: Obj) => onChange({ settingsConfig: JSON.stringify(next, null, 2) });
  const provider: Obj = typeof settings.provider === "object" && settings.provider !== null ? settings.provider as Obj : {};
  const models = modelsOf(settings);
  const headers = fetchHeaders(provider.headers);
  const format = readFormat(provider);
  const keyField = "bearerToken" in provider && !("apiKey" in provider) ? "bearerToken" : "apiKey";
  const fetch = useModelFetch({
    app: "copilot", apiKey: str(provider[keyField]).trim(), baseUrl: str(provider.baseUrl).trim(), customUserAgent: headers.customUserAgent,
    apiFormat: format === "anthropic" ? "anthropic-messages" : undefined, requestHeaders: headers.requestHeaders,
  });
  // The list of models is chosen in the picker: a fetch that brings a new non-empty list opens
  // it by itself, and once a list is there the button opens it again instead of fetching anew.
  const [picking, setPicking] = useState(false);
  const fetched = fetch.models;
  useEffect(() => {
    if (fetched && fetched.length) setPicking(true);
  }, [fetched]);

  if (official) {
    const env: Obj = typeof settings.env === "object" && settings.env !== null ? settings.env as Obj : {};
    return (
      <div data-testid="copilot-fields">
        <TextField label={t("copilot.form.model")} value={str(env.COPILOT_MODEL)} hint={t("copilot.form.officialModelHint")} testId="copilot-model-input"
          placeholder="auto" onChange={(v) => write({ ...settings, env: { ...env, COPILOT_MODEL: v } })} />
        <Field label={t("copilot.form.reasoningEffort")} hint={t("copilot.form.reasoningEffortHint")}>
          <Select className="w-full" value={str(settings.reasoningEffort)} aria-label={t("copilot.form.reasoningEffort")}
            onChange={(e) => {
              const next: Obj = { ...settings, reasoningEffort: e.target.value };
              if (!e.target.value) delete next.reasoningEffort;
              write(next);
            }}>
            <option value="">{t("copilot.form.reasoningEffortDefault")}</option>
            {COPILOT_EFFORTS.map((v) => <option key={v} value={v}>{v}</option>)}
          </Select>
        </Field>
        <RouteAccountPicker route="copilot" values={values} onChange={onChange} />
      </div>
    );
  }

  const setProvider = (next: Obj) => write({ ...settings, provider: next });
  const setModels = (next: Obj[]) => write({ ...settings, provider, models: next });
  const ids = models.map((m) => str(m.id).trim());
  const duplicate = ids.find((id, i) => id && ids.indexOf(id) !== i);
  return (
    <div data-testid="copilot-fields">
      <TextField label={t("opencode.providerKey")} required value={providerId ?? values.providerKey} testId="provider-key"
        hint={t("copilot.form.providerIdHint")} disabled={providerId !== undefined} placeholder="my-endpoint"
        onChange={(v) => onChange({ providerKey: cleanProviderId(v) })} />
      <EndpointInput app="copilot" providerId={providerId} label={t("copilot.form.baseUrl")} value={str(provider.baseUrl)} hint={t("copilot.form.baseUrlHint")}
        onCustomUrls={onCustomUrls} onChange={(v) => setProvider({ ...provider, baseUrl: v })} />
      <Field label={t("copilot.form.apiFormat")}>
        <Select className="w-full" value={format} aria-label={t("copilot.form.apiFormat")} data-testid="copilot-format"
          onChange={(e) => setProvider(setFormat(provider, e.target.value as CopilotFormat))}>
          {COPILOT_FORMATS.map((f) => <option key={f} value={f}>{t(`copilot.form.format.${f}`)}</option>)}
        </Select>
      </Field>
      {format.startsWith("azure") ? (
        <TextField label={t("copilot.form.azureApiVersion")} value={str((provider.azure as Obj | undefined)?.apiVersion)} placeholder="2024-10-21"
          onChange={(v) => setProvider({ ...provider, azure: v ? { apiVersion: v } : undefined })} />
      ) : null}
      <Field label={t("copilot.form.credential")}>
        <Select className="w-full" value={keyField} aria-label={t("copilot.form.credential")}
          onChange={(e) => {
            const next = { ...provider, [e.target.value]: str(provider[keyField]) };
            delete next[keyField];
            setProvider(next);
          }}>
          <option value="apiKey">apiKey</option>
          <option value="bearerToken">bearerToken</option>
        </Select>
      </Field>
      <ApiKeyInput label={t("providerForm.apiKey")} official={false} required value={str(provider[keyField])}
        onChange={(v) => setProvider({ ...provider, [keyField]: v })} />
      <Field label={t("copilot.form.headers")} hint={t("copilot.form.headersHint")}>
        <textarea className={cx(textareaClass, "h-16 py-2 font-mono text-caption")} spellCheck={false} aria-label={t("copilot.form.headers")}
          defaultValue={headersText(provider.headers)} placeholder="X-Team: research"
          onChange={(e) => {
            const parsed = parseHeaders(e.target.value);
            const next: Obj = { ...provider, headers: parsed };
            if (Object.keys(parsed).length === 0) delete next.headers;
            setProvider(next);
          }} />
      </Field>
      {/* Two sentences of their own: joined with "." they would read wrong in Chinese or Japanese. */}
      <Field label={t("copilot.form.models")}
        hint={<><span className="block">{t("copilot.form.byokModelsHint")}</span>
          <span className="block" data-testid="copilot-wire-model-hint">{t("copilot.form.wireModelHint")}</span></>}
        error={duplicate ? t("copilot.form.duplicateModelId", { id: duplicate }) : null}>
        {models.map((m, i) => (
          <ModelRow key={i} m={m} onModel={(next) => setModels(models.map((old, k) => (k === i ? next : old)))}
            onRemove={() => setModels(models.filter((_, k) => k !== i))} />
        ))}
        <div className="flex gap-1.5">
          <Button size="sm" variant="outline" data-testid="copilot-add-model" onClick={() => setModels([...models, { id: "" }])}>
            {t("copilot.form.addModel")}
          </Button>
          <FetchButton loading={fetch.loading} fetched={fetched !== null}
            onClick={() => (fetched ? setPicking(true) : void fetch.fetchModels())} />
        </div>
      </Field>
      {fetched ? (
        <ModelPickerDialog open={picking} models={fetched} configured={ids.filter(Boolean)}
          onRefresh={() => void fetch.fetchModels()} onClose={() => setPicking(false)}
          onApply={(add, remove) => setModels([
            ...models.filter((m) => !remove.includes(str(m.id).trim())),
            ...add.filter((id) => !ids.includes(id)).map((id) => ({ id })),
          ])} />
      ) : null}
    </div>
  );
}
