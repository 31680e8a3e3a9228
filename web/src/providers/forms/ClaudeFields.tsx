// Claude Code's own fields: account or key, endpoint, API format, model roles and the env switches.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppId } from "../../lib/apps";
import { envOf, keyAndEndpoint, setEnv, switchKeyField, formRoute } from "../../lib/providers/form";
import { isSignedInRoute } from "../../lib/providers/routes";
import {
  CLAUDE_SWITCHES, ROLES, bareModel, fallbackModel, isOneM, quickSetModels, roleDisplay, roleModel, setFallbackModel,
  setRoleDisplay, setRoleModel, setRoleOneM, setSwitch, switchOn, type Role,
} from "../../lib/providers/claudeEnv";
import { directFormatParams, directFormatWarning, fallbackWarning, presetEndpointCandidates, runsDirect } from "../../lib/providers/presetApply";
import { groupIdOf, isManagedGroup } from "../../lib/providers/groups";
import { Button, Select, Switch } from "../../components/ui";
import { toast } from "../../components/toast";
import { EndpointManager } from "../EndpointManager";
import { PresetKeyLink, TemplateParams } from "../PresetFields";
import { ClaudeAccountPicker, RouteAccountPicker, useRouteModelFetch } from "../accounts/AccountPickers";
import { ApiKeyInput, FullUrlSwitch, FetchButton, FetchedModels, Field, HelpButton, UserAgentField, inputClass, useModelFetch } from "../fields";
import { useGroupModels } from "../groups/useGroupModels";
import { EndpointField } from "./EndpointField";
import type { FormProps } from "./types";

function ModelRoles({ app, text, onText, fetch, official }: {
  app: AppId;
  text: string; onText: (t: string) => void; fetch: ReturnType<typeof useModelFetch>; official: boolean;
}) {
  const { t } = useTranslation();
  const fallback = fallbackModel(text);
  const missingFallback = fallbackWarning(app, fallback, roleModel(text, "haiku"), official);
  const anyModel = ROLES.some((r) => roleModel(text, r.role)) || fallback !== "";
  const roleLabel: Record<Role, string> = {
    sonnet: t("providerForm.modelRoleSonnet"), opus: t("providerForm.modelRoleOpus"), fable: t("providerForm.modelRoleFable"),
    haiku: t("providerForm.modelRoleHaiku"), subagent: t("providerForm.modelRoleSubagent"),
  };
  // Each model field has its own opener of the fetched list, so a pick lands in the row it was made in.
  const fetched = fetch.models?.length ? fetch.models : null;
  return (
    <div className="mb-3">
      <div className="mb-2 flex items-center justify-between gap-2">
        <span className="flex items-center text-caption font-medium text-fg-2">
          {t("providerForm.modelMappingLabel")}
          <HelpButton text={t("providerForm.modelMappingHint")} label={t("providerForm.modelMappingLabel")} />
        </span>
        <span className="flex gap-1.5">
          <Button variant="outline" size="sm" disabled={!anyModel} onClick={() => {
            const next = quickSetModels(text);
            if (next !== null) {
              onText(next);
              toast.success(t("providerForm.quickSetSuccess"));
            }
          }}>{t("providerForm.quickSetModels")}</Button>
          {/* The roles pick from the fetched list one by one: there is no list to choose as a whole, so the button only fetches. */}
          <FetchButton loading={fetch.loading} fetched={false} onClick={() => void fetch.fetchModels()} />
        </span>
      </div>
      <table className="w-full text-caption" data-testid="model-roles">
        <thead>
          <tr className="text-left text-fg-3">
            <th className="pb-1 font-medium">{t("providerForm.modelRoleLabel")}</th>
            <th className="pb-1 font-medium">{t("providerForm.modelDisplayNameLabel")}</th>
            <th className="pb-1 font-medium">{t("providerForm.requestModelLabel")}</th>
            <th className="pb-1 font-medium">{t("providerForm.modelOneMHeader")}</th>
          </tr>
        </thead>
        <tbody>
          {ROLES.map(({ role, display }) => {
            const model = roleModel(text, role);
            return (
              <tr key={role}>
                <td className="py-0.5 pr-2 text-fg-2">{roleLabel[role]}</td>
                <td className="py-0.5 pr-2">
                  {display ? (
                    <input className={inputClass} value={roleDisplay(text, role)} placeholder={bareModel(model)}
                      aria-label={`${roleLabel[role]} ${t("providerForm.modelDisplayNameLabel")}`}
                      onChange={(e) => onText(setRoleDisplay(text, role, e.target.value))} />
                  ) : <span className="text-fg-3">{t("providerForm.modelNoDisplayName")}</span>}
                </td>
                <td className="py-0.5 pr-2">
                  <div className="flex gap-1" data-testid={`model-role-${role}`}>
                    <input className={inputClass} value={model} aria-label={`${roleLabel[role]} ${t("providerForm.requestModelLabel")}`}
                      placeholder={role === "haiku" ? t("providerForm.haikuModelPlaceholder") : undefined}
                      onChange={(e) => onText(setRoleModel(text, role, e.target.value))} />
                    {fetched ? <FetchedModels compact models={fetched} current={model} onPick={(id) => onText(setRoleModel(text, role, id))} /> : null}
                  </div>
                </td>
                <td className="py-0.5 text-center">
                  <input type="checkbox" checked={isOneM(model)} disabled={!bareModel(model)} aria-label={`${roleLabel[role]} 1M`}
                    onChange={(e) => onText(setRoleOneM(text, role, e.target.checked))} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Field label={t("providerForm.fallbackModelLabel")}
        help={t(runsDirect(app) ? "providerForm.fallbackModelHelpDirect" : "providerForm.fallbackModelHelp")}>
        <div className="flex gap-1" data-testid="model-role-fallback">
          <input className={inputClass} value={fallback} data-testid="claude-model" aria-label={t("providerForm.fallbackModelLabel")}
            placeholder={t("providerForm.modelPlaceholder")} onChange={(e) => onText(setFallbackModel(text, e.target.value))} />
          {fetched ? <FetchedModels compact models={fetched} current={fallback} onPick={(id) => onText(setFallbackModel(text, id))} /> : null}
        </div>
        {/* A warning, not an error: the provider saves without a default model. */}
        {missingFallback ? <p className="mt-1 text-caption text-warning-text" data-testid="fallback-warning">{t(missingFallback)}</p> : null}
      </Field>
    </div>
  );
}

/** The Claude env switches, shown under the app's own fields. */
export function ClaudeSwitches({ text, onText }: { text: string; onText: (t: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="mb-2 grid grid-cols-2 gap-x-4 gap-y-1.5">
      {CLAUDE_SWITCHES.map((s) => (
        <div key={s} className="flex items-center text-caption text-fg-2">
          <label className="flex items-center gap-2">
            <Switch checked={switchOn(text, s)} onChange={(on) => onText(setSwitch(text, s, on))} label={t(`claudeConfig.${s}`)} />
            {t(`claudeConfig.${s}`)}
          </label>
          <HelpButton text={t(`claudeConfig.${s}Help`)} label={t(`claudeConfig.${s}`)} />
        </div>
      ))}
    </div>
  );
}

export function ClaudeFields({ app, values, onChange, providerId, onCustomUrls, preset, templates, onTemplates, isCurrent, stored }: FormProps) {
  const { t } = useTranslation();
  const env = envOf(values.settingsConfig);
  const official = values.category === "official";
  const cloud = values.category === "cloud_provider";
  const route = formRoute(app, values);
  const signedIn = isSignedInRoute(route);
  // The ChatGPT and xAI routes reach their vendor by themselves: no endpoint, format or key variable.
  const ownEndpoint = route !== "chatgpt" && route !== "xai";
  const [managing, setManaging] = useState(false);
  const { apiKey, baseUrl } = keyAndEndpoint(app, values);
  // A list fetched by key belongs to the route it was fetched on: a trip through a signed-in
  // route and back must not bring it (or an answer still on its way) back.
  const keyFetch = useModelFetch({ app, apiKey, baseUrl, isFullUrl: values.isFullUrl,
    customUserAgent: values.customUserAgent, apiFormat: values.apiFormat, scope: route ?? "" });
  const routeFetch = useRouteModelFetch(app, signedIn ? route : null, values.accountId);
  // A managed group lists the models its group offers now, whatever its endpoint answers.
  const groupId = stored && isManagedGroup(stored) ? groupIdOf(stored) : null;
  const groupFetch = useGroupModels(groupId, true);
  const fetch = signedIn ? routeFetch : groupId !== null ? groupFetch : keyFetch;
  const [advancedOpen] = useState(() => route !== "xai" && (
    ROLES.some((r) => roleModel(values.settingsConfig, r.role)) || fallbackModel(values.settingsConfig) !== "" ||
    (!signedIn && values.apiFormat !== "anthropic") || values.reasoningEffort !== "auto" ||
    values.apiKeyField !== "ANTHROPIC_AUTH_TOKEN" || values.isFullUrl || values.customUserAgent.trim() !== ""));
  const setVar = (key: string, value: string) => onChange({ settingsConfig: setEnv(values.settingsConfig, key, value) });
  const hint = { openai_chat: "providerForm.apiHintOAI", openai_responses: "providerForm.apiHintResponses",
    gemini_native: "providerForm.apiHintGeminiNative" }[values.apiFormat] ?? "providerForm.apiHint";
  const openAiFormat = values.apiFormat === "openai_chat" || values.apiFormat === "openai_responses";
  return (
    <>
      {route && signedIn ? <RouteAccountPicker route={route} values={values} onChange={onChange} /> : null}
      {!signedIn ? (
        <ApiKeyInput label={t("providerForm.apiKey")} official={official} required={!cloud}
          value={env[values.apiKeyField] ?? ""} onChange={(v) => setVar(values.apiKeyField, v)} />
      ) : null}
      {!signedIn ? <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={baseUrl} /> : null}
      <TemplateParams preset={preset} entered={templates ?? {}} onEntered={(v) => onTemplates?.(v)}
        settingsText={values.settingsConfig} onSettingsText={(settingsConfig) => onChange({ settingsConfig })} />
      {/* An official provider may still point at its own gateway; only its need for one is waived. */}
      {ownEndpoint ? (
        <EndpointField label={t("providerForm.apiEndpoint")} value={env.ANTHROPIC_BASE_URL ?? ""} testId="endpoint"
          required={!official && !cloud} hint={t(hint)} onChange={(v) => setVar("ANTHROPIC_BASE_URL", v)}
          onManage={() => setManaging(true)} />
      ) : null}
      <details className="mb-3 rounded-control border border-line px-3 py-2" open={advancedOpen}>
        <summary className="cursor-pointer text-caption font-medium text-fg-2">{t("providerForm.advancedOptionsToggle")}</summary>
        <div className="mt-3">
          {route === "copilot" ? (
            <Field label={t("providerForm.apiFormat")} hint={t("copilot.automaticFormatHint")}>
              <Select className="w-full" value="auto" disabled aria-label={t("providerForm.apiFormat")}>
                <option value="auto">{t("copilot.automaticFormat")}</option>
              </Select>
            </Field>
          ) : !cloud && ownEndpoint ? (
            <>
              <Field label={t("providerForm.apiFormat")} hint={t("providerForm.apiFormatHelp")}>
                <Select className="w-full" value={values.apiFormat} aria-label={t("providerForm.apiFormat")}
                  onChange={(e) => onChange({ apiFormat: e.target.value })}>
                  <option value="anthropic">{t("providerForm.apiFormatAnthropic")}</option>
                  <option value="openai_chat">{t("providerForm.apiFormatOpenAIChat")}</option>
                  <option value="openai_responses">{t("providerForm.apiFormatOpenAIResponses")}</option>
                  <option value="gemini_native">{t("providerForm.apiFormatGeminiNative")}</option>
                </Select>
              </Field>
              {/* The warning follows what the format is: the select's own help comes first. */}
              {directFormatWarning(app, values.apiFormat, isCurrent === true) ? (
                <p className="-mt-2 mb-3 text-caption text-warning-text" data-testid="direct-format-warning">
                  {t(directFormatWarning(app, values.apiFormat, isCurrent === true) ?? "", directFormatParams(app))}
                </p>
              ) : null}
            </>
          ) : null}
          {openAiFormat && !cloud && !signedIn ? (
            <Field label={t("providerForm.reasoningEffort")} help={t("providerForm.reasoningEffortHelp")}>
              <Select className="w-full" value={values.reasoningEffort} aria-label={t("providerForm.reasoningEffort")}
                onChange={(e) => onChange({ reasoningEffort: e.target.value })}>
                <option value="auto">{t("providerForm.reasoningEffortAuto")}</option>
                <option value="passthrough">{t("providerForm.reasoningEffortPassthrough")}</option>
                <option value="off">{t("providerForm.reasoningEffortOff")}</option>
              </Select>
            </Field>
          ) : null}
          {/* A full Gemini native URL ends in its method, which the switch's help names. */}
          {ownEndpoint && !signedIn ? (
            <FullUrlSwitch checked={values.isFullUrl} geminiNative={values.apiFormat === "gemini_native"}
              onChange={(isFullUrl) => onChange({ isFullUrl })} />
          ) : null}
          {(values.apiFormat === "anthropic" || route === "copilot") && ownEndpoint ? (
            <Field label={t("providerForm.authField")} hint={t("providerForm.authFieldHint")}>
              <Select className="w-full" value={values.apiKeyField} aria-label={t("providerForm.authField")}
                onChange={(e) => onChange({
                  apiKeyField: e.target.value,
                  settingsConfig: switchKeyField(values.settingsConfig, values.apiKeyField, e.target.value),
                })}>
                <option value="ANTHROPIC_AUTH_TOKEN">ANTHROPIC_AUTH_TOKEN</option>
                <option value="ANTHROPIC_API_KEY">ANTHROPIC_API_KEY</option>
              </Select>
            </Field>
          ) : null}
          <ModelRoles app={app} text={values.settingsConfig} onText={(settingsConfig) => onChange({ settingsConfig })}
            fetch={fetch} official={official || cloud} />
          {route !== "copilot" ? (
            <>
              <p className="mb-2 text-caption text-fg-3">{t("codexConfig.routeOnlySettingsHint")}</p>
              <UserAgentField value={values.customUserAgent} hint={t("providerForm.customUserAgentHelp")}
                onChange={(customUserAgent) => onChange({ customUserAgent })} />
            </>
          ) : null}
        </div>
      </details>
      {/* The Claude account an official provider signs in with comes after its connection settings, right above the configuration. */}
      {official && !route ? <ClaudeAccountPicker values={values} onChange={onChange} /> : null}
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={env.ANTHROPIC_BASE_URL ?? ""} presetId={values.presetId}
        candidates={presetEndpointCandidates(app, preset?.preset, env.ANTHROPIC_BASE_URL ?? "", stored)}
        onBaseUrl={(v) => setVar("ANTHROPIC_BASE_URL", v)} onClose={() => setManaging(false)} onCustomUrls={onCustomUrls}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
    </>
  );
}
