// Grok Build's fields: the Codex-like field set over the default model's table of the
// configuration text, and the text itself with its check. Official providers keep only the text.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChatReasoningGroup } from "./ChatReasoningGroup";
import { CodexModelList } from "./CodexModelList";
import type { FormProps } from "./types";
import { grokConfigProblem } from "../../lib/providers/grokConfig";
import {
  grokDefaultModel, readGrokFields, setGrokDefaultModel, withGrokModel, writeGrokFields, type GrokFields,
} from "../../lib/providers/grokBuild";
import { Button, Select } from "../../components/ui";
import { JsonEditor } from "../../components/JsonEditor";
import { useDarkTheme } from "./useDarkTheme";
import { APP_NAMES } from "../../lib/apps";
import { EndpointManager } from "../EndpointManager";
import { ApiKeyInput, FetchButton, FullUrlSwitch, FetchedModels, Field, TextField, UserAgentField, inputClass, useModelFetch, KeysHiddenNote, useKeyMask } from "../fields";

export default function GrokBuildForm({ app, values, onChange, providerId, onCustomUrls }: FormProps) {
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const official = values.category === "official";
  const text = values.codexConfig;
  const textMask = useKeyMask(text);
  const fields = readGrokFields(text);
  const [managing, setManaging] = useState(false);
  const [contextDraft, setContextDraft] = useState<string | null>(null);
  const fetch = useModelFetch({
    app, apiKey: fields.apiKey.trim(), baseUrl: fields.baseUrl.trim(), isFullUrl: values.isFullUrl, customUserAgent: values.customUserAgent,
    // A list fetched for another upstream format need not be what this one serves.
    scope: values.apiFormat,
  });
  // The model picker, opened by the model list or, before the list has rows, by the fetch button beside the default model.
  const picker = useState(false);
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(text), 400);
    return () => clearTimeout(timer);
  }, [text]);
  // The display name in the text follows the provider's name.
  useEffect(() => {
    if (official || !text.trim() || fields.model === "") return;
    const next = writeGrokFields(text, fields, values.name);
    if (next !== text) onChange({ codexConfig: next });
    // Only a changed name rewrites the text here; field edits write it themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [values.name]);

  const set = (patch: Partial<GrokFields>) => onChange({ codexConfig: writeGrokFields(text, { ...fields, ...patch }, values.name) });
  const setModel = (model: string) => onChange({ codexConfig: writeGrokFields(text, withGrokModel(fields, model), values.name) });
  const problem = official ? null : grokConfigProblem(settled);
  const contextText = contextDraft ?? fields.contextWindow;
  return (
    <div data-testid="grok-fields">
      {!official ? (
        <>
          <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={values.category !== "cloud_provider"} value={fields.apiKey} onChange={(apiKey) => set({ apiKey })} />
          <Field label={t("codexConfig.apiUrlLabel")} required>
            <div className="flex gap-1.5">
              <input className={inputClass} value={fields.baseUrl} placeholder="https://api.example.com/v1" data-testid="endpoint"
                aria-label={t("codexConfig.apiUrlLabel")} onChange={(e) => set({ baseUrl: e.target.value })} />
              <Button variant="outline" onClick={() => setManaging(true)}>{t("providerForm.manageAndTest")}</Button>
            </div>
          </Field>
          {/* Beside the address it changes, with what it means, as in Codex's fields. */}
          <FullUrlSwitch checked={values.isFullUrl} onChange={(isFullUrl) => onChange({ isFullUrl })} />
          {values.codexModels.length === 0 ? (
            <Field label={t("codexConfig.defaultModelLabel")} hint={t("grokBuild.defaultModelHint")} required>
              <div className="flex gap-1.5">
                <input className={inputClass} value={fields.model} placeholder="grok-4.7" data-testid="grok-model"
                  aria-label={t("codexConfig.defaultModelLabel")} onChange={(e) => setModel(e.target.value)} />
                <FetchButton loading={fetch.loading} fetched={fetch.models !== null}
                  onClick={() => (fetch.models ? picker[1](true) : void fetch.fetchModels())} />
              </div>
            </Field>
          ) : null}
          {fetch.models && values.codexModels.length === 0 ? <FetchedModels models={fetch.models} current={fields.model} onPick={setModel} /> : null}
          <CodexModelList values={values} onChange={onChange} fetch={fetch} readDefault={grokDefaultModel} clientName={APP_NAMES.grokbuild} picker={picker}
            writeDefault={(config, model) => setGrokDefaultModel(config, model, values.name)} />
          <TextField label={t("grokBuild.upstreamModel")} value={fields.upstream} placeholder={fields.model}
            onChange={(upstream) => set({ upstream })} />
          <Field label={t("grokBuild.contextWindow")}
            error={contextDraft !== null && !/^[1-9]\d*$/.test(contextDraft.trim()) && contextDraft.trim() !== "" ? t("grokBuild.contextWindowInvalid") : null}>
            <input className={inputClass} inputMode="numeric" value={contextText} placeholder="500000" data-testid="grok-context-window"
              aria-label={t("grokBuild.contextWindow")}
              onChange={(e) => {
                const typed = e.target.value;
                setContextDraft(typed);
                const valid = /^[1-9]\d*$/.test(typed.trim());
                onChange({
                  codexConfig: valid || typed.trim() === "" ? writeGrokFields(text, { ...fields, contextWindow: typed }, values.name) : text,
                  formProblem: valid || typed.trim() === "" ? null : { key: "grokBuild.contextWindowInvalid" },
                });
              }} />
          </Field>
          <details className="mb-3 rounded-control border border-line px-3 py-2">
            <summary className="cursor-pointer text-caption font-medium text-fg-2">{t("providerForm.advancedOptionsToggle")}</summary>
            <div className="mt-3">
              <Field label={t("codexConfig.upstreamFormatLabel")} hint={t("codexConfig.upstreamFormatHint", { app: APP_NAMES.grokbuild })}>
                <Select className="w-full" value={values.apiFormat} aria-label={t("codexConfig.upstreamFormatLabel")}
                  onChange={(e) => onChange({ apiFormat: e.target.value })}>
                  <option value="openai_chat">{t("codexConfig.upstreamFormatChat")}</option>
                  <option value="openai_responses">{t("codexConfig.upstreamFormatResponses")}</option>
                  <option value="anthropic">{t("codexConfig.upstreamFormatAnthropic")}</option>
                </Select>
              </Field>
              {values.apiFormat === "openai_chat" ? (
                <>
                  <p className="mb-1.5 text-caption text-fg-3">{t("grokBuild.reasoningEffortHint")}</p>
                  <ChatReasoningGroup values={values} onChange={onChange} />
                </>
              ) : null}
              {values.apiFormat === "anthropic" ? (
                <TextField label={t("codexConfig.maxOutputTokensLabel")} value={values.maxOutputTokens} hint={t("grokBuild.maxOutputTokensHint")}
                  placeholder={t("codexConfig.maxOutputTokensPlaceholder")} onChange={(v) => onChange({ maxOutputTokens: v.replace(/\D/g, "") })} />
              ) : null}
              <UserAgentField value={values.customUserAgent} onChange={(customUserAgent) => onChange({ customUserAgent })} />
            </div>
          </details>
        </>
      ) : null}
      <Field label={t("codexConfig.configToml")} error={problem ? t("grokBuild.invalidToml", { error: t(problem.key, problem.params) }) : null}>
        <div data-testid="grok-config-toml">
          <JsonEditor language="toml" ariaLabel={t("codexConfig.configToml")} value={textMask.text} darkMode={dark} rows={14}
            readOnly={textMask.hidden}
            onChange={(codexConfig) => {
              setContextDraft(null);
              onChange({ codexConfig, formProblem: null });
            }} />
        </div>
        {textMask.hidden ? <KeysHiddenNote onShow={textMask.reveal} /> : null}
      </Field>
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={fields.baseUrl} candidates={[]}
        onBaseUrl={(baseUrl) => set({ baseUrl })} onClose={() => setManaging(false)} onCustomUrls={onCustomUrls}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
    </div>
  );
}
