// Gemini CLI's and Antigravity's fields: key, endpoint and model over the `env`, and the two
// raw editors (the env as .env text, the settings as JSON).
import { useEffect, useRef, useState } from "react";
import { useDarkTheme } from "./useDarkTheme";
import { useTranslation } from "react-i18next";
import type { FormProps } from "./types";
import { modelsApi, type FetchedModel } from "../../lib/api/providers";
import { groupIdOf, isManagedGroup } from "../../lib/providers/groups";
import { addInactive, differingInactive } from "../../lib/providers/form";
import { showFetchModelsFailed } from "../fetchFailure";
import {
  envToText, geminiModel, parseEnvText, parseGeminiConfig, readGemini, setGeminiModel, writeGemini, type GeminiParts,
} from "../../lib/providers/geminiEnv";
import { JsonEditor } from "../../components/JsonEditor";
import { Button, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { EndpointManager } from "../EndpointManager";
import { useGroupModels } from "../groups/useGroupModels";
import { AgyAccountPicker, agyAccountsShown } from "../accounts/AccountPickers";
import { PresetKeyLink } from "../PresetFields";
import { presetEndpointCandidates } from "../../lib/providers/presetApply";
import { ApiKeyInput, FetchButton, FetchedModels, Field, inputClass, textareaClass, useModelFetch, KeysHiddenNote, useKeyMask } from "../fields";

/**
 * Antigravity lists its models through its own CLI. Only the latest request counts, and a list
 * fetched with another key or endpoint is dropped: a slow earlier answer must not replace the
 * list of what the fields hold now.
 */
function useAgyModels(apiKey: string, baseUrl: string) {
  const { t } = useTranslation();
  const [models, setModels] = useState<FetchedModel[] | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    seq.current++;
    setModels(null);
    setLoading(false);
  }, [apiKey, baseUrl]);
  const fetchModels = async () => {
    const mine = ++seq.current;
    setLoading(true);
    try {
      const list = (await modelsApi.getAgyModels(apiKey, baseUrl)) ?? [];
      if (mine !== seq.current) return;
      setModels(list);
      if (list.length) toast.success(t("providerForm.fetchModelsSuccess", { count: list.length }));
      else toast.info(t("providerForm.fetchModelsEmpty"));
    } catch (e) {
      if (mine !== seq.current) return;
      showFetchModelsFailed(e);
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  return { models, loading, fetchModels };
}

export default function GeminiForm({ app, values, onChange, providerId, onCustomUrls, inactive, preset, stored }: FormProps) {
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const agy = app === "agy";
  const official = values.category === "official";
  const parts = readGemini(values.settingsConfig);
  const [envDraft, setEnvDraft] = useState<string | null>(null);
  const [configDraft, setConfigDraft] = useState<string | null>(null);
  const [managing, setManaging] = useState(false);
  // What is typed stays in the field while the env gets the cleaned address: cleaning the
  // field itself would eat the "/" before the next path part is typed.
  const [urlDraft, setUrlDraft] = useState<string | null>(null);
  const setBaseUrl = (typed: string) => setVar("GOOGLE_GEMINI_BASE_URL", typed.trim().replace(/\/+$/, ""));
  const apiKey = parts.env.GEMINI_API_KEY ?? "";
  const baseUrl = parts.env.GOOGLE_GEMINI_BASE_URL ?? "";
  const model = geminiModel(app, parts);
  const generic = useModelFetch({ app, apiKey: apiKey.trim(), baseUrl: baseUrl.trim(), apiFormat: "google-generative-ai" });
  const agyFetch = useAgyModels(apiKey.trim(), baseUrl.trim());
  const groupId = stored && isManagedGroup(stored) ? groupIdOf(stored) : null;
  const groupFetch = useGroupModels(groupId);
  const fetch = groupId !== null ? groupFetch : agy ? agyFetch : generic;

  // A field edit shows in both editors again (an unsaved broken settings text gives way).
  const setParts = (next: GeminiParts) => {
    setEnvDraft(null);
    setConfigDraft(null);
    onChange({ settingsConfig: writeGemini(next), formProblem: null });
  };
  const setVar = (key: string, value: string) => {
    const env = { ...parts.env };
    if (value === "") delete env[key];
    else env[key] = value;
    setParts({ ...parts, env });
  };
  const configText = configDraft ?? (Object.keys(parts.config).length ? JSON.stringify(parts.config, null, 2) : "");
  const envMask = useKeyMask(envDraft ?? envToText(parts.env));
  const configProblem = values.formProblem?.key.startsWith("geminiConfig.") ? t(values.formProblem.key) : null;
  const modelPlaceholder = agy && !apiKey.trim() ? "Gemini 3.8 Flash (High)" : "gemini-3.6-flash";
  return (
    <div data-testid="gemini-fields">
      {official ? (
        <div className="mb-3 rounded-panel border border-line bg-subtle px-3 py-2" data-testid="gemini-oauth-note">
          <p className="text-body font-medium text-fg-1">{t("provider.form.gemini.oauthTitle")}</p>
          <p className="text-caption text-fg-2">{t("provider.form.gemini.oauthHint")}</p>
        </div>
      ) : (
        <>
          <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={values.category !== "cloud_provider"} value={apiKey} onChange={(v) => setVar("GEMINI_API_KEY", v.trim())} />
          <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={baseUrl} />
        </>
      )}
      <Field label={t("providerForm.apiEndpoint")} required={!agy && !official} hint={agy ? undefined : t("providerForm.apiHintGeminiNative")}
        help={agy ? t("provider.form.agy.endpointHelp") : undefined}>
        <div className="flex gap-1.5">
          <input className={inputClass} value={urlDraft ?? baseUrl} placeholder="https://generativelanguage.googleapis.com" data-testid="endpoint"
            aria-label={t("providerForm.apiEndpoint")} onBlur={() => setUrlDraft(null)}
            onChange={(e) => {
              setBaseUrl(e.target.value);
              setUrlDraft(e.target.value);
            }} />
          <Button variant="outline" onClick={() => setManaging(true)}>{t("providerForm.manageAndTest")}</Button>
        </div>
      </Field>
      {agy && official && agyAccountsShown() ? <AgyAccountPicker values={values} onChange={onChange} /> : null}
      <Field label={t("provider.form.gemini.model")} help={agy ? t("provider.form.agy.modelHelp") : undefined}>
        <div className="flex gap-1.5">
          <input className={inputClass} value={model} placeholder={modelPlaceholder} data-testid="gemini-model"
            aria-label={t("provider.form.gemini.model")} onChange={(e) => setParts(setGeminiModel(app, parts, e.target.value))} />
          {/* One model, chosen from the list below the field: no picker for the button to open. */}
          <FetchButton loading={fetch.loading} fetched={false} onClick={() => void fetch.fetchModels()} />
        </div>
      </Field>
      {fetch.models ? <FetchedModels models={fetch.models} current={model} onPick={(id) => setParts(setGeminiModel(app, parts, id))} /> : null}
      <p className="mb-2 text-caption text-fg-3">{t("geminiConfig.keyFieldsHint")}</p>
      <Field label={t("geminiConfig.envFile")} hint={t("geminiConfig.envFileHint")}>
        <textarea className={cx(textareaClass, "h-28 py-2 font-mono text-caption")} spellCheck={false} data-testid="gemini-env"
          value={envMask.text} readOnly={envMask.hidden} aria-label={t("geminiConfig.envFile")}
          onChange={(e) => {
            setEnvDraft(e.target.value);
            onChange({ settingsConfig: writeGemini({ ...parts, env: parseEnvText(e.target.value) }) });
          }}
          onBlur={() => setEnvDraft(null)} />
        {envMask.hidden ? <KeysHiddenNote onShow={envMask.reveal} /> : null}
      </Field>
      <Field label={t("geminiConfig.configJson")} hint={t("geminiConfig.configJsonHint")} error={configProblem}>
        <JsonEditor ariaLabel={t("geminiConfig.configJson")} value={configText} darkMode={dark} rows={6}
          onChange={(text) => {
            setConfigDraft(text);
            const r = parseGeminiConfig(text);
            if ("error" in r) onChange({ formProblem: r.error });
            else onChange({ settingsConfig: writeGemini({ ...parts, config: r.value }), formProblem: null });
          }} />
      </Field>
      <InactiveFields fields={differingInactive(values.settingsConfig, inactive ?? [])}
        onPick={(f) => {
          setConfigDraft(null);
          onChange({ settingsConfig: addInactive(values.settingsConfig, f) });
        }} />
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={baseUrl}
        candidates={presetEndpointCandidates(app, preset?.preset, baseUrl, stored)}
        onBaseUrl={(v) => {
          setUrlDraft(null);
          setBaseUrl(v);
        }} onClose={() => setManaging(false)} onCustomUrls={onCustomUrls}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
    </div>
  );
}

function InactiveFields({ fields, onPick }: { fields: NonNullable<FormProps["inactive"]>; onPick: (f: NonNullable<FormProps["inactive"]>[number]) => void }) {
  const { t } = useTranslation();
  if (fields.length === 0) return null;
  return (
    <div className="mb-3 rounded-control border border-line px-3 py-2" data-testid="inactive-fields">
      <p className="mb-1 text-caption text-fg-3">{t("geminiConfig.inactiveFieldsHint")}</p>
      <ul className="flex flex-col gap-0.5">
        {fields.map((f) => (
          <li key={f.path.join("\u0000")} className="flex items-center gap-2 text-caption">
            <code className="min-w-0 flex-1 truncate text-fg-2">{f.path.join(".")}</code>
            <Button size="sm" variant="link" onClick={() => onPick(f)}>{t("geminiConfig.addToGlobalSettings")}</Button>
          </li>
        ))}
      </ul>
    </div>
  );
}
