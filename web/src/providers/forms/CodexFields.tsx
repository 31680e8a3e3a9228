// Codex's own fields: account or key, endpoint, model list, agents, upstream format, auth.json and config.toml.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { parseObject, formRoute, type FormValues } from "../../lib/providers/form";
import { codexChatApplies, copilotRows, isSignedInRoute } from "../../lib/providers/routes";
import {
  contextWindow1M, multiAgentTotal, parseToml, readAgentsKey, readThreadLimit, readBaseUrl, readBearerToken, readModel, remoteCompaction, repairQuotes, setAgentsKey, setBaseUrl,
  setBearerToken, setContextWindow1M, setModel, setProviderDisplayName, setSubagentModel, setThreadLimit, setTopLevelInteger, setWireApi, tomlError,
} from "../../lib/providers/codexToml";
import { autoReviewDefaultKey } from "../../lib/providers/catalog";
import { directFormatParams, directFormatWarning, presetEndpointCandidates } from "../../lib/providers/presetApply";
import { errorText } from "../../lib/errorText";
import { APP_NAMES } from "../../lib/apps";
import { JsonEditor } from "../../components/JsonEditor";
import { Button, Select, Switch, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { EndpointManager } from "../EndpointManager";
import { PresetKeyLink } from "../PresetFields";
import { RouteAccountPicker, useRouteModelFetch } from "../accounts/AccountPickers";
import { ApiKeyInput, FullUrlSwitch, FetchButton, FetchedModels, Field, TextField, UserAgentField, inputClass, useModelFetch, KeysHiddenNote, useKeyMask, useKnownModels } from "../fields";
import { ChatReasoningGroup } from "./ChatReasoningGroup";
import { CodexModelList, useNamedFill } from "./CodexModelList";
import { EndpointField } from "./EndpointField";
import { InactiveList } from "./InactiveList";
import type { FormProps } from "./types";
import { useDarkTheme } from "./useDarkTheme";
import { secretsIn } from "../../lib/providers/secrets";
import { authApi } from "../../lib/api/accounts";
import { groupIdOf, isManagedGroup } from "../../lib/providers/groups";
import { useGroupModels } from "../groups/useGroupModels";

/** A text shown after the user paused typing (the TOML check does not flicker while typing). */
function useSettled<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const id = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(id);
  }, [value, ms]);
  return settled;
}

/** The compaction limit beside the 1M switch: written once typing paused for half a second. */
function AutoCompactLimit({ text, onText }: { text: string; onText: (t: string) => void }) {
  const { t } = useTranslation();
  const on = contextWindow1M(text);
  const stored = parseToml(text)?.model_auto_compact_token_limit;
  const [typed, setTyped] = useState<string | null>(null);
  const latest = useRef({ text, onText });
  latest.current = { text, onText };
  useEffect(() => {
    if (typed === null) return;
    const id = setTimeout(() => {
      const n = Number(typed);
      if (typed !== "" && Number.isSafeInteger(n) && n > 0) latest.current.onText(setTopLevelInteger(latest.current.text, "model_auto_compact_token_limit", n));
      setTyped(null);
    }, 500);
    return () => clearTimeout(id);
  }, [typed]);
  return (
    <label className="flex items-center gap-2 whitespace-nowrap text-caption text-fg-2">
      {t("codexConfig.autoCompactLimit")}
      <input className={cx(inputClass, "w-28")} inputMode="numeric" disabled={!on} data-testid="codex-auto-compact"
        aria-label={t("codexConfig.autoCompactLimit")} value={typed ?? (typeof stored === "number" ? String(stored) : "")}
        onChange={(e) => setTyped(e.target.value.replace(/\D/g, ""))} />
    </label>
  );
}

/** A switch with its label beside it and its explanation shown under it, not only on hover. */
function HintedSwitch({ checked, onChange, label, hint, className }: {
  checked: boolean; onChange: (on: boolean) => void; label: string; hint: string; className?: string;
}) {
  return (
    <div className={className}>
      <label className="flex items-center gap-2 text-caption text-fg-2">
        <Switch checked={checked} label={label} onChange={onChange} />
        {label}
      </label>
      <p className="mt-0.5 text-caption text-fg-3">{hint}</p>
    </div>
  );
}

export function CodexFields(props: FormProps) {
  const { app, values, onChange, providerId, onCustomUrls } = props;
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const authMask = useKeyMask(values.settingsConfig);
  const authKeys = useMemo(() => secretsIn(values.settingsConfig), [values.settingsConfig]);
  const tomlMask = useKeyMask(values.codexConfig, authKeys);
  const official = values.category === "official";
  const route = formRoute(app, values);
  const signedIn = isSignedInRoute(route);
  const [managing, setManaging] = useState(false);
  // The fields read and edit the text with its typographic quotes straightened, as it is saved:
  // a line quoted with them is still the line of its setting.
  const config = repairQuotes(values.codexConfig);
  const auth = parseObject(values.settingsConfig, true);
  const authKey = "value" in auth && typeof auth.value.OPENAI_API_KEY === "string" ? auth.value.OPENAI_API_KEY : "";
  const apiKey = authKey || readBearerToken(config);
  const baseUrl = readBaseUrl(config);
  const model = readModel(config);
  const keyFetch = useModelFetch({ app, apiKey, baseUrl, isFullUrl: values.isFullUrl, customUserAgent: values.customUserAgent,
    scope: `${route ?? ""}\n${values.apiFormat}` });
  const routeFetch = useRouteModelFetch(app, route === "copilot" || route === "xai" ? route : null, values.accountId, values.copilotApiFormat);
  // A managed group lists the models its group offers now, whatever its endpoint answers.
  const groupId = props.stored && isManagedGroup(props.stored) ? groupIdOf(props.stored) : null;
  const groupFetch = useGroupModels(groupId);
  const fetch = route === "copilot" || route === "xai" ? routeFetch : groupId !== null ? groupFetch : keyFetch;
  // The model picker, opened by the model list or, before the list has rows, by the fetch button beside the default model.
  const picker = useState(false);
  const fillNamed = useNamedFill(useKnownModels(fetch.models));
  // With a model list, the Copilot route rebuilds it from what the account's Copilot offers.
  const copilotModels = route === "copilot" ? routeFetch.models : null;
  const latest = useRef(values);
  latest.current = values;
  useEffect(() => {
    const v = latest.current;
    if (!copilotModels?.length || v.codexModels.length === 0) return;
    const rebuilt = copilotRows(copilotModels, v.codexModels, readModel(repairQuotes(v.codexConfig)));
    onChange({ codexModels: rebuilt, codexConfig: setModel(repairQuotes(v.codexConfig), rebuilt[0].model) });
    // Once per fetched list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [copilotModels]);
  const settledToml = useSettled(values.codexConfig, 400);
  const tomlProblem = settledToml.trim() ? tomlError(repairQuotes(settledToml)) : null;
  const setToml = (codexConfig: string) => onChange({ codexConfig });
  const threads = readThreadLimit(config);
  const v2Total = multiAgentTotal(config);
  const authProblem = "error" in auth
    ? auth.error === "jsonEditor.mustBeObject" ? t("codexConfig.authMustBeObject") : t("jsonEditor.invalidJson") : null;
  const chat = codexChatApplies(route, values.apiFormat, values.copilotApiFormat);
  const directWarning = directFormatWarning(app, values.apiFormat, props.isCurrent === true);
  const rows = values.codexModels;
  const listModels = rows.map((r) => r.model.trim()).filter(Boolean);
  const subagent = readAgentsKey(config, "default_subagent_model");
  const [advancedOpen] = useState(() => route === "copilot" || values.customUserAgent.trim() !== "" || values.apiFormat === "anthropic" ||
    values.chatReasoning.supportsThinking || values.chatReasoning.supportsEffort || values.promptCacheRouting !== "auto");

  const setKey = (key: string) => {
    const patch: Partial<FormValues> = { codexConfig: setBearerToken(config, key) };
    if ("value" in auth) patch.settingsConfig = JSON.stringify({ ...auth.value, OPENAI_API_KEY: key }, null, 2);
    onChange(patch);
  };
  return (
    <>
      {route ? <RouteAccountPicker route={route} values={values} onChange={onChange} /> : null}
      {!signedIn ? (
        <ApiKeyInput label={t("providerForm.apiKey")} official={official} required={values.category !== "cloud_provider"} value={apiKey} onChange={setKey}
          placeholder={t(official ? "providerForm.codexOfficialNoApiKey" : "providerForm.codexApiKeyAutoFill")} />
      ) : null}
      {!signedIn ? <PresetKeyLink app={app} category={values.category} preset={props.preset} websiteUrl={values.websiteUrl} baseUrl={baseUrl} /> : null}
      {/* Every Codex provider may name its request URL; only the ones that need one are asked for it. */}
      <EndpointField label={t("codexConfig.apiUrlLabel")} value={baseUrl} testId="endpoint" help={t("providerForm.codexApiHint")}
        required={!official && values.category !== "cloud_provider" && route !== "copilot" && route !== "xai"}
        onChange={(v) => onChange({ codexConfig: setBaseUrl(config, v) })} onManage={() => setManaging(true)} />
      {/* An official login keeps neither the full-URL mode nor a user agent: a switch there would
          be dropped by the save, so it is not offered. */}
      {!signedIn && !official ? <FullUrlSwitch checked={values.isFullUrl} onChange={(isFullUrl) => onChange({ isFullUrl })} /> : null}
      {!official && rows.length === 0 ? (
        <Field label={t("codexConfig.defaultModelLabel")} hint={t("codexConfig.defaultModelHint")}>
          <div className="flex gap-1.5">
            <input className={inputClass} value={model} placeholder={t("codexConfig.defaultModelPlaceholder")} data-testid="codex-model"
              aria-label={t("codexConfig.defaultModelLabel")} onChange={(e) => onChange({ codexConfig: setModel(config, e.target.value) })} />
            <FetchButton loading={fetch.loading} fetched={fetch.models !== null}
              onClick={() => (fetch.models ? picker[1](true) : void fetch.fetchModels())} />
          </div>
        </Field>
      ) : null}
      {fetch.models && rows.length === 0 ? (
        <FetchedModels models={fetch.models} current={model} onPick={(id) => onChange({ codexConfig: setModel(config, id) })} />
      ) : null}
      {!official ? <CodexModelList values={{ ...values, codexConfig: config }} onChange={onChange} fetch={fetch} picker={picker} /> : null}
      {!official ? (
        <Field label={t("codexConfig.subagentModelLabel")}>
          <div className="flex gap-1.5">
            <input className={inputClass} value={subagent} data-testid="codex-subagent-model"
              placeholder={t("codexConfig.subagentModelPlaceholder")} aria-label={t("codexConfig.subagentModelLabel")}
              onChange={(e) => setToml(setSubagentModel(config, e.target.value))} />
            {/* Named where it stands: its first choice reads only "Default", which says nothing of what it sets. */}
            <label className="flex shrink-0 items-center gap-1.5 whitespace-nowrap text-caption text-fg-2" data-testid="codex-subagent-effort">
              {t("codexConfig.subagentReasoningEffortLabel")}
              <Select value={readAgentsKey(config, "default_subagent_reasoning_effort")}
                aria-label={t("codexConfig.subagentReasoningEffortLabel")}
                onChange={(e) => setToml(setAgentsKey(config, "default_subagent_reasoning_effort", e.target.value || null))}>
                <option value="">{t("codexConfig.subagentReasoningEffortDefault")}</option>
                {["minimal", "low", "medium", "high", "xhigh"].map((l) => <option key={l} value={l}>{l}</option>)}
              </Select>
            </label>
          </div>
          {subagent.trim() && listModels.length && !listModels.includes(subagent.trim()) ? (
            <p className="mt-1 text-caption text-[var(--warning)]">{t("codexConfig.subagentModelNotInCatalog")}{" "}
              <Button size="sm" variant="link" onClick={() => onChange({
                codexModels: [...rows, fillNamed({ model: subagent.trim(), displayName: "", contextWindow: "" })],
              })}>{t("codexConfig.addToModelList")}</Button>
            </p>
          ) : null}
        </Field>
      ) : null}
      <Field label={t("codexConfig.agentMaxThreadsLabel")}
        hint={v2Total !== null ? t("codexConfig.agentMaxThreadsV2Override", { count: v2Total }) : undefined}>
        <input className={inputClass} inputMode="numeric" value={threads} aria-label={t("codexConfig.agentMaxThreadsLabel")}
          data-testid="codex-threads" onChange={(e) => setToml(setThreadLimit(config, e.target.value))} />
      </Field>
      {!official ? (
        <Field label={t("codexConfig.autoReviewModelLabel")} hint={listModels.length ? undefined : t("codexConfig.autoReviewModelNoList")}>
          <Select className="w-full" value={listModels.includes(values.autoReviewModel) ? values.autoReviewModel : ""}
            aria-label={t("codexConfig.autoReviewModelLabel")} data-testid="codex-review-model"
            onChange={(e) => onChange({ autoReviewModel: e.target.value })}>
            <option value="">{t(autoReviewDefaultKey(rows))}</option>
            {listModels.map((m) => <option key={m} value={m}>{m}</option>)}
          </Select>
        </Field>
      ) : null}
      {!official ? (
        // Kept with the model list, which an official login does not have.
        <HintedSwitch className="mb-3" checked={values.officialSpeedTiers} label={t("codexConfig.officialSpeedTiersLabel")}
          hint={t("codexConfig.officialSpeedTiersHint")} onChange={(officialSpeedTiers) => onChange({ officialSpeedTiers })} />
      ) : null}
      {/* The advanced options are the routing service's: an official login keeps none of them. */}
      {!official ? (
        <details className="mb-3 rounded-control border border-line px-3 py-2" open={advancedOpen} data-testid="codex-advanced">
          <summary className="cursor-pointer text-caption font-medium text-fg-2">{t("providerForm.advancedOptionsToggle")}</summary>
          <div className="mt-3">
            {route === "copilot" ? (
              <Field label={t("codexConfig.upstreamFormatLabel")}
                hint={<>{t("codexConfig.upstreamFormatCopilotHint")} {t("codexConfig.upstreamFormatCopilotRouteHint")}</>}>
                <Select className="w-full" value={values.copilotApiFormat} aria-label={t("codexConfig.upstreamFormatLabel")}
                  onChange={(e) => onChange({ copilotApiFormat: e.target.value, codexConfig: setWireApi(config, "responses") })}>
                  <option value="auto">{t("codexConfig.upstreamFormatAuto")}</option>
                  <option value="openai_chat">{t("codexConfig.upstreamFormatChat")}</option>
                  <option value="openai_responses">{t("codexConfig.upstreamFormatCopilotResponses")}</option>
                </Select>
              </Field>
            ) : (
              <Field label={t("codexConfig.upstreamFormatLabel")} hint={t("codexConfig.upstreamFormatHint", { app: APP_NAMES.codex })}>
                <Select className="w-full" value={values.apiFormat} aria-label={t("codexConfig.upstreamFormatLabel")}
                  data-testid="codex-upstream-format"
                  onChange={(e) => onChange({ apiFormat: e.target.value, codexConfig: setWireApi(config, "responses") })}>
                  <option value="openai_chat">{t("codexConfig.upstreamFormatChat")}</option>
                  <option value="openai_responses">{t("codexConfig.upstreamFormatResponses")}</option>
                  <option value="anthropic">{t("codexConfig.upstreamFormatAnthropic")}</option>
                </Select>
                {/* Codex speaks Responses only: another format reaches its vendor only through routing. */}
                {directWarning ? <p className="mt-1 text-caption text-warning-text" data-testid="direct-format-warning">{t(directWarning, directFormatParams(app))}</p> : null}
              </Field>
            )}
            {route !== "copilot" && values.apiFormat === "anthropic" ? (
              <>
                <Field label={t("codexConfig.anthropicAuthFieldLabel")} hint={t("codexConfig.anthropicAuthFieldHint")}>
                  <Select className="w-full" value={values.apiKeyField} aria-label={t("codexConfig.anthropicAuthFieldLabel")}
                    onChange={(e) => onChange({ apiKeyField: e.target.value })}>
                    <option value="ANTHROPIC_AUTH_TOKEN">ANTHROPIC_AUTH_TOKEN</option>
                    <option value="ANTHROPIC_API_KEY">ANTHROPIC_API_KEY</option>
                  </Select>
                </Field>
                <HintedSwitch className="mb-3" checked={values.impersonateClaudeCode} label={t("codexConfig.impersonateClaudeCodeLabel")}
                  hint={t("codexConfig.impersonateClaudeCodeHint")} onChange={(impersonateClaudeCode) => onChange({ impersonateClaudeCode })} />
                <TextField label={t("codexConfig.maxOutputTokensLabel")} value={values.maxOutputTokens}
                  placeholder={t("codexConfig.maxOutputTokensPlaceholder")}
                  hint={<span className="text-warning-text" data-testid="max-output-tokens-warning">{t("codexConfig.maxOutputTokensWarning")}</span>}
                  onChange={(v) => onChange({ maxOutputTokens: v.replace(/\D/g, "") })} />
              </>
            ) : null}
            {chat ? (
              <>
                <Field label={t("codexConfig.promptCacheRoutingLabel")}>
                  <Select className="w-full" value={values.promptCacheRouting} aria-label={t("codexConfig.promptCacheRoutingLabel")}
                    data-testid="codex-prompt-cache" onChange={(e) => onChange({ promptCacheRouting: e.target.value })}>
                    {["auto", "enabled", "disabled"].map((v) => <option key={v} value={v}>{t(`codexConfig.promptCache.${v}`)}</option>)}
                  </Select>
                </Field>
                <ChatReasoningGroup values={values} onChange={onChange} />
              </>
            ) : null}
            <UserAgentField value={values.customUserAgent} onChange={(customUserAgent) => onChange({ customUserAgent })} />
          </div>
        </details>
      ) : null}
      <div className="mb-2 flex flex-wrap items-center gap-x-5 gap-y-1.5">
        <HintedSwitch checked={remoteCompaction(config)} label={t("codexConfig.enableRemoteCompaction")}
          hint={t("codexConfig.remoteCompactionHint")} onChange={(on) => setToml(setProviderDisplayName(config, on, values.name))} />
        <label className="flex items-center gap-2 text-caption text-fg-2">
          <Switch checked={contextWindow1M(config)} label={t("codexConfig.contextWindow1M")}
            onChange={(on) => setToml(setContextWindow1M(config, on))} />
          {t("codexConfig.contextWindow1M")}
        </label>
        <AutoCompactLimit text={config} onText={setToml} />
      </div>
      <Field label={t("codexConfig.authJson")} error={authProblem}>
        <JsonEditor ariaLabel={t("codexConfig.authJson")} value={authMask.text} darkMode={dark} rows={4} readOnly={authMask.hidden}
          onChange={(settingsConfig) => onChange({ settingsConfig })} />
      </Field>
      <Field label={t("codexConfig.configToml")} hint={t("codexConfig.keyFieldsHint")}
        error={tomlProblem ? t("codexConfig.invalidToml", { error: tomlProblem }) : null}>
        <div data-testid="codex-config-toml">
          <JsonEditor language="toml" ariaLabel={t("codexConfig.configToml")} value={tomlMask.text} darkMode={dark} rows={14}
            readOnly={tomlMask.hidden} onChange={(codexConfig) => onChange({ codexConfig })} />
        </div>
        {authMask.hidden || tomlMask.hidden ? <KeysHiddenNote onShow={authMask.reveal} /> : null}
      </Field>
      <InactiveList fields={props.inactive ?? []} hint={t("codexConfig.inactiveFieldsHint")} actionLabel={t("common.copy")}
        onPick={(f) => {
          void authApi.copyText(typeof f.value === "string" ? f.value : JSON.stringify(f.value))
            .then(() => toast.success(t("codexConfig.inactiveFieldCopied")))
            .catch((e) => toast.error(errorText(e)));
        }} />
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={baseUrl} presetId={values.presetId}
        candidates={presetEndpointCandidates(app, props.preset?.preset, baseUrl, props.stored)}
        onBaseUrl={(v) => onChange({ codexConfig: setBaseUrl(config, v) })} onClose={() => setManaging(false)}
        onCustomUrls={onCustomUrls}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
    </>
  );
}
