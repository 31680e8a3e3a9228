// The provider form: basic fields, then the app's own fields (Claude, Codex), then the raw
// configuration editors. Every field edits the form's texts; the texts are what is saved.
import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import type { AppId } from "../lib/apps";
import type { Provider } from "../lib/api/providers";
import { OWN_FORM_APPS } from "../lib/providers/ownForms";
import { JsonEditor } from "../components/JsonEditor";
import { ProviderIcon } from "../components/ProviderIcon";
import { Button, Select, Switch, cx } from "../components/ui";
import {
  KEY_TEXTS, isTomlApp, addInactive, differingInactive, envOf, keyAndEndpoint, type InactiveField, parseObject, setEnv, switchKeyField, type FormValues,
  formRoute,
} from "../lib/providers/form";
import { codexChatApplies, copilotRows, isSignedInRoute, toggleEffort, toggleThinking } from "../lib/providers/routes";
import {
  contextWindow1M, multiAgentTotal, parseToml, readAgentsKey, readBaseUrl, readBearerToken, readModel, remoteCompaction, repairQuotes, setAgentsKey, setBaseUrl,
  setBearerToken, setContextWindow1M, setModel, setProviderDisplayName, setThreadLimit, setTopLevelInteger, setWireApi, tomlError,
} from "../lib/providers/codexToml";
import {
  CLAUDE_SWITCHES, ROLES, bareModel, fallbackModel, isOneM, quickSetModels, roleDisplay, roleModel, setFallbackModel,
  setRoleDisplay, setRoleModel, setRoleOneM, setSwitch, switchOn, type Role,
} from "../lib/providers/claudeEnv";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import {
  REASONING_LEVELS, applyPicked, autoReviewDefaultKey, fillKnown, knownFromFetched, moveRow, type CatalogRow,
} from "../lib/providers/catalog";
import { KEYED_ENTRY_APPS, ownRawEditor } from "../lib/providers/keyedEntry";
import { EndpointManager } from "./EndpointManager";
import { PresetKeyLink, TemplateParams } from "./PresetFields";
import type { PresetEntry } from "../lib/providers/presets";
import { directFormatWarning, fallbackWarning, presetEndpointCandidates, runsDirect } from "../lib/providers/presetApply";
import { ClaudeAccountPicker, RouteAccountPicker, useRouteModelFetch } from "./accounts/AccountPickers";
import { IconPicker } from "./IconPicker";
import {
  ApiKeyInput, FullUrlSwitch, FetchButton, FetchedModels, Field, ModelPickerDialog, TextField, UserAgentField, inputClass, useModelFetch,
} from "./fields";

const KeyedEntryFields = lazy(() => import("./forms/KeyedEntryFields"));

function subscribeRootClass(onChange: () => void) {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

/** Whether the dark theme is on, following every theme change (the editors draw their own colours). */
function useDarkTheme(): boolean {
  return useSyncExternalStore(subscribeRootClass, () => document.documentElement.classList.contains("dark"));
}

export interface FormProps {
  app: AppId;
  values: FormValues;
  onChange: (patch: Partial<FormValues>) => void;
  providerId?: string;
  onCustomUrls: (urls: string[]) => void;
  inactive?: InactiveField[];
  /** The provider being edited, as stored. */
  stored?: Provider;
  /** The preset chosen in the add sheet, and the template values typed for it. */
  preset?: PresetEntry | null;
  templates?: Record<string, string>;
  onTemplates?: (v: Record<string, string>) => void;
  /** Whether the edited provider is the one in use. */
  isCurrent?: boolean;
}

const OWN_FORMS: Partial<Record<AppId, React.LazyExoticComponent<(p: FormProps) => React.ReactNode>>> = {
  "claude-desktop": lazy(() => import("./forms/ClaudeDesktopForm")),
  kimi: lazy(() => import("./forms/KimiForm")),
  copilot: lazy(() => import("./forms/CopilotForm")),
  gemini: lazy(() => import("./forms/GeminiForm")),
  agy: lazy(() => import("./forms/GeminiForm")),
  grokbuild: lazy(() => import("./forms/GrokBuildForm")),
};

/** The settings the client does not use in its current mode; a click adds one (JSON) or copies it (TOML). */
function InactiveList({ fields, hint, actionLabel, onPick }: {
  fields: InactiveField[]; hint: string; actionLabel: string; onPick: (f: InactiveField) => void;
}) {
  if (fields.length === 0) return null;
  return (
    <div className="mb-3 rounded-control border border-line px-3 py-2" data-testid="inactive-fields">
      <p className="mb-1 text-caption text-fg-3">{hint}</p>
      <ul className="flex flex-col gap-0.5">
        {fields.map((f) => (
          <li key={f.path.join("\u0000")} className="flex items-center gap-2 text-caption">
            <code className="min-w-0 flex-1 truncate text-fg-2">{f.path.join(".")}</code>
            <Button size="sm" variant="link" onClick={() => onPick(f)}>{actionLabel}</Button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function BasicFields({ values, onChange }: Pick<FormProps, "values" | "onChange">) {
  const { t } = useTranslation();
  const [picking, setPicking] = useState(false);
  return (
    <>
      <div className="mb-3 flex items-end gap-3">
        <button type="button" onClick={() => setPicking(true)} data-testid="icon-button"
          title={values.icon ? t("providerIcon.clickToChange") : t("providerIcon.clickToSelect")}
          className="flex h-[52px] w-[52px] shrink-0 items-center justify-center rounded-panel border border-line bg-surface hover:bg-subtle">
          <ProviderIcon icon={values.icon} name={values.name || "Provider"} color={values.iconColor} size={32} />
        </button>
        <div className="min-w-0 flex-1">
          <TextField label={t("provider.name")} required value={values.name} testId="provider-name-input"
            placeholder={t("provider.namePlaceholder")} onChange={(name) => onChange({ name })} />
        </div>
      </div>
      <IconPicker open={picking} value={values.icon} providerName={values.name} onClose={() => setPicking(false)}
        onChange={(icon, iconColor) => onChange({ icon, iconColor })} />
      <TextField label={t("provider.notes")} value={values.notes} placeholder={t("provider.notesPlaceholder")}
        onChange={(notes) => onChange({ notes })} />
      <TextField label={t("provider.websiteUrl")} value={values.websiteUrl} placeholder={t("providerForm.websiteUrlPlaceholder")}
        onChange={(websiteUrl) => onChange({ websiteUrl })} />
    </>
  );
}

function EndpointField({ label, value, onChange, hint, onManage, testId }: {
  label: string; value: string; onChange: (v: string) => void; hint?: string; onManage: () => void; testId: string;
}) {
  const { t } = useTranslation();
  return (
    <Field label={label} required hint={hint}>
      <div className="flex gap-1.5">
        <input className={inputClass} value={value} placeholder="https://api.example.com" data-testid={testId}
          aria-label={label} onChange={(e) => onChange(e.target.value)} />
        <Button variant="outline" onClick={onManage}>{t("providerForm.manageAndTest")}</Button>
      </div>
    </Field>
  );
}

function ModelRoles({ app, text, onText, fetch, official }: {
  app: AppId;
  text: string; onText: (t: string) => void; fetch: ReturnType<typeof useModelFetch>; official: boolean;
}) {
  const { t } = useTranslation();
  const [pickFor, setPickFor] = useState<Role | "fallback" | null>(null);
  const fallback = fallbackModel(text);
  const anyModel = ROLES.some((r) => roleModel(text, r.role)) || fallback !== "";
  const roleLabel: Record<Role, string> = {
    sonnet: t("providerForm.modelRoleSonnet"), opus: t("providerForm.modelRoleOpus"), fable: t("providerForm.modelRoleFable"),
    haiku: t("providerForm.modelRoleHaiku"), subagent: t("providerForm.modelRoleSubagent"),
  };
  const pick = (id: string) => {
    if (pickFor === "fallback") onText(setFallbackModel(text, id));
    else if (pickFor) onText(setRoleModel(text, pickFor, id));
    setPickFor(null);
  };
  return (
    <div className="mb-3">
      <div className="mb-2 flex items-center justify-between gap-2">
        <span className="text-caption font-medium text-fg-2" title={t("providerForm.modelMappingHint")}>{t("providerForm.modelMappingLabel")}</span>
        <span className="flex gap-1.5">
          <Button variant="outline" size="sm" disabled={!anyModel} onClick={() => {
            const next = quickSetModels(text);
            if (next !== null) {
              onText(next);
              toast.success(t("providerForm.quickSetSuccess"));
            }
          }}>{t("providerForm.quickSetModels")}</Button>
          <FetchButton loading={fetch.loading} fetched={fetch.models !== null} onClick={() => void fetch.fetchModels()} />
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
                  <input className={inputClass} value={model} aria-label={`${roleLabel[role]} ${t("providerForm.requestModelLabel")}`}
                    onFocus={() => fetch.models && setPickFor(role)} onChange={(e) => onText(setRoleModel(text, role, e.target.value))} />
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
        hint={t(runsDirect(app) ? "providerForm.fallbackModelHelpDirect" : "providerForm.fallbackModelHelp")}
        error={fallbackWarning(app, fallback, roleModel(text, "haiku"), official) ? t(fallbackWarning(app, fallback, roleModel(text, "haiku"), official) ?? "") : null}>
        <input className={inputClass} value={fallback} data-testid="claude-model" aria-label={t("providerForm.fallbackModelLabel")}
          onFocus={() => fetch.models && setPickFor("fallback")} onChange={(e) => onText(setFallbackModel(text, e.target.value))} />
      </Field>
      {fetch.models && pickFor ? (
        <FetchedModels models={fetch.models} current={pickFor === "fallback" ? fallback : roleModel(text, pickFor)} onPick={pick} />
      ) : null}
    </div>
  );
}

function ClaudeSwitches({ text, onText }: { text: string; onText: (t: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="mb-2 grid grid-cols-2 gap-x-4 gap-y-1.5">
      {CLAUDE_SWITCHES.map((s) => (
        <label key={s} className="flex items-center gap-2 text-caption text-fg-2" title={t(`claudeConfig.${s}Help`)}>
          <Switch checked={switchOn(text, s)} onChange={(on) => onText(setSwitch(text, s, on))} label={t(`claudeConfig.${s}`)} />
          {t(`claudeConfig.${s}`)}
        </label>
      ))}
    </div>
  );
}

function ClaudeFields({ app, values, onChange, providerId, onCustomUrls, preset, templates, onTemplates, isCurrent, stored }: FormProps) {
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
  const keyFetch = useModelFetch({ apiKey, baseUrl, isFullUrl: values.isFullUrl, customUserAgent: values.customUserAgent, apiFormat: values.apiFormat });
  const routeFetch = useRouteModelFetch(app, signedIn ? route : null, values.accountId);
  const fetch = signedIn ? routeFetch : keyFetch;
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
      {official && !route ? <ClaudeAccountPicker values={values} onChange={onChange} /> : null}
      {!signedIn ? (
        <ApiKeyInput label={t("providerForm.apiKey")} official={official} required={!cloud}
          value={env[values.apiKeyField] ?? ""} onChange={(v) => setVar(values.apiKeyField, v)} />
      ) : null}
      {!signedIn ? <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={baseUrl} /> : null}
      <TemplateParams preset={preset} entered={templates ?? {}} onEntered={(v) => onTemplates?.(v)}
        settingsText={values.settingsConfig} onSettingsText={(settingsConfig) => onChange({ settingsConfig })} />
      {!official && ownEndpoint ? (
        <EndpointField label={t("providerForm.apiEndpoint")} value={env.ANTHROPIC_BASE_URL ?? ""} testId="endpoint"
          hint={t(hint)} onChange={(v) => setVar("ANTHROPIC_BASE_URL", v)} onManage={() => setManaging(true)} />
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
            <Field label={t("providerForm.apiFormat")} hint={t("providerForm.apiFormatHelp")}>
              <Select className="w-full" value={values.apiFormat} aria-label={t("providerForm.apiFormat")}
                onChange={(e) => onChange({ apiFormat: e.target.value })}>
                <option value="anthropic">{t("providerForm.apiFormatAnthropic")}</option>
                <option value="openai_chat">{t("providerForm.apiFormatOpenAIChat")}</option>
                <option value="openai_responses">{t("providerForm.apiFormatOpenAIResponses")}</option>
                <option value="gemini_native">{t("providerForm.apiFormatGeminiNative")}</option>
              </Select>
              {directFormatWarning(app, values.apiFormat, isCurrent === true) ? (
                <p className="mt-1 text-caption text-warning-text" data-testid="direct-format-warning">
                  {t(directFormatWarning(app, values.apiFormat, isCurrent === true) ?? "")}
                </p>
              ) : null}
            </Field>
          ) : null}
          {openAiFormat && !cloud && !signedIn ? (
            <Field label={t("providerForm.reasoningEffort")} hint={t("providerForm.reasoningEffortHelp")}>
              <Select className="w-full" value={values.reasoningEffort} aria-label={t("providerForm.reasoningEffort")}
                onChange={(e) => onChange({ reasoningEffort: e.target.value })}>
                <option value="auto">{t("providerForm.reasoningEffortAuto")}</option>
                <option value="passthrough">{t("providerForm.reasoningEffortPassthrough")}</option>
                <option value="off">{t("providerForm.reasoningEffortOff")}</option>
              </Select>
            </Field>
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
          {!official && !signedIn ? <FullUrlSwitch checked={values.isFullUrl} onChange={(isFullUrl) => onChange({ isFullUrl })} /> : null}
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
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={env.ANTHROPIC_BASE_URL ?? ""} presetId={values.presetId}
        candidates={presetEndpointCandidates(app, preset?.preset, env.ANTHROPIC_BASE_URL ?? "", stored)}
        onBaseUrl={(v) => setVar("ANTHROPIC_BASE_URL", v)} onClose={() => setManaging(false)} onCustomUrls={onCustomUrls}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
    </>
  );
}

/** A text shown after the user paused typing (the TOML check does not flicker while typing). */
function useSettled<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const id = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(id);
  }, [value, ms]);
  return settled;
}

/** The model list rows; the first row is the default model, which `readDefault`/`writeDefault` keep in the config text. */
export function CodexModelList({ values, onChange, fetch, readDefault = readModel, writeDefault = setModel }: Pick<FormProps, "values" | "onChange"> & {
  fetch: ReturnType<typeof useModelFetch>; readDefault?: (text: string) => string; writeDefault?: (text: string, model: string) => string;
}) {
  const { t } = useTranslation();
  const [picking, setPicking] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  // A fetch that brings a new non-empty list opens the picker by itself.
  const fetched = fetch.models;
  useEffect(() => {
    if (fetched && fetched.length) setPicking(true);
  }, [fetched]);
  const known = knownFromFetched(fetched);
  const rows = values.codexModels;
  const configured = readDefault(values.codexConfig);
  // The first row is the default model: the config's model follows it.
  const commit = (next: CatalogRow[]) => onChange({
    codexModels: next,
    codexConfig: next.length && next[0].model.trim() && next[0].model.trim() !== configured
      ? writeDefault(values.codexConfig, next[0].model) : values.codexConfig,
  });
  const edit = (i: number, patch: Partial<CatalogRow>) => commit(rows.map((r, k) => (k === i ? { ...r, ...patch } : r)));
  const add = () => {
    const start = rows.length === 0 && configured ? [fillKnown({ model: configured, displayName: "", contextWindow: "" }, known)] : rows;
    commit([...start, { model: "", displayName: "", contextWindow: "" }]);
  };
  const toggleLevel = (i: number, level: string, on: boolean) => {
    const levels = REASONING_LEVELS.filter((l) => (l === level ? on : rows[i].reasoningLevels?.includes(l)));
    const def = rows[i].defaultReasoningLevel;
    edit(i, { reasoningLevels: levels, defaultReasoningLevel: def && levels.includes(def as never) ? def : undefined });
  };
  return (
    <Field label={t("codexConfig.modelListTitle")} hint={t("codexConfig.modelListHint")}>
      <p className="mb-1 text-caption text-fg-3">{t("codexConfig.modelListDefaultHelp")}</p>
      {rows.length ? (
        <table className="mb-2 w-full text-caption" data-testid="codex-model-list">
          <thead>
            <tr className="text-left text-fg-3">
              <th />
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnDisplay")}</th>
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnModel")}</th>
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnContext")}</th>
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnReasoning")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} onDragOver={(e) => dragged !== null && e.preventDefault()}
                onDrop={() => {
                  if (dragged !== null && dragged !== i) commit(moveRow(rows, dragged, i));
                  setDragged(null);
                }}>
                <td className="cursor-grab px-1 text-fg-3" draggable onDragStart={() => setDragged(i)} onDragEnd={() => setDragged(null)}
                  aria-hidden>⋮⋮</td>
                <td className="py-0.5 pr-1.5"><input className={inputClass} value={r.displayName} aria-label={t("codexConfig.catalogColumnDisplay")}
                  onChange={(e) => edit(i, { displayName: e.target.value })} /></td>
                <td className="py-0.5 pr-1.5"><input className={inputClass} value={r.model} aria-label={t("codexConfig.catalogColumnModel")}
                  onChange={(e) => edit(i, { model: e.target.value })}
                  onBlur={() => {
                    const filled = fillKnown(r, known);
                    if (filled !== r) edit(i, filled);
                  }} /></td>
                <td className="w-24 py-0.5 pr-1.5"><input className={inputClass} inputMode="numeric" value={r.contextWindow}
                  aria-label={t("codexConfig.catalogColumnContext")} onChange={(e) => edit(i, { contextWindow: e.target.value.replace(/\D/g, "") })} /></td>
                <td className="py-0.5 pr-1.5">
                  <details>
                    <summary className="cursor-pointer whitespace-nowrap text-fg-2">
                      {r.reasoningLevels?.length ? r.reasoningLevels.join(", ") : "—"}
                    </summary>
                    <div className="flex flex-wrap gap-x-2 py-1">
                      {REASONING_LEVELS.map((l) => (
                        <label key={l} className="flex items-center gap-1">
                          <input type="checkbox" checked={r.reasoningLevels?.includes(l) ?? false}
                            onChange={(e) => toggleLevel(i, l, e.target.checked)} />{l}
                        </label>
                      ))}
                    </div>
                    <Select className="w-full" value={r.defaultReasoningLevel ?? ""} aria-label={t("codexConfig.catalogColumnReasoning")}
                      onChange={(e) => edit(i, { defaultReasoningLevel: e.target.value || undefined })}>
                      <option value="">{t("codexConfig.defaultReasoningLevelPlaceholder")}</option>
                      {(r.reasoningLevels ?? []).map((l) => <option key={l} value={l}>{l}</option>)}
                    </Select>
                  </details>
                </td>
                <td className="whitespace-nowrap py-0.5">
                  {i > 0 ? <Button size="icon-compact" variant="ghost" aria-label={t("codexConfig.makeDefault")} title={t("codexConfig.makeDefault")}
                    onClick={() => commit(moveRow(rows, i, 0))}>↑</Button> : <span className="px-1 text-fg-3">{t("codexConfig.defaultBadge")}</span>}
                  <Button size="icon-compact" variant="ghost" aria-label={t("common.delete")} onClick={() => commit(rows.filter((_, k) => k !== i))}>×</Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {configured && rows.length > 0 && !rows.some((r) => r.model.trim() === configured) ? (
        <p className="mb-1 text-caption text-[var(--warning)]">{t("codexConfig.defaultModelNotInList")}{" "}
          <Button size="sm" variant="link" onClick={() => commit([fillKnown({ model: configured, displayName: "", contextWindow: "" }, known), ...rows])}>
            {t("codexConfig.addToModelList")}
          </Button>
        </p>
      ) : null}
      <Button size="sm" variant="outline" onClick={add}>{t("codexConfig.addCatalogModel")}</Button>
      {fetched ? (
        <ModelPickerDialog open={picking} models={fetched} configured={rows.map((r) => r.model.trim()).filter(Boolean)}
          onRefresh={() => void fetch.fetchModels()} onClose={() => setPicking(false)}
          onApply={(addModels, remove) => commit(applyPicked(rows, addModels, remove, known))} />
      ) : null}
    </Field>
  );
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

/** The chat format's reasoning group: thinking and effort switches kept as the chat reasoning settings. */
export function ChatReasoningGroup({ values, onChange }: Pick<FormProps, "values" | "onChange">) {
  const { t } = useTranslation();
  const c = values.chatReasoning;
  return (
    <fieldset className="mb-3 rounded-control border border-line px-3 py-2" data-testid="codex-reasoning-group">
      <legend className="px-1 text-caption font-medium text-fg-2">{t("codexConfig.reasoningGroupTitle")}</legend>
      <label className="mb-1.5 flex items-center gap-2 text-caption text-fg-2">
        <Switch checked={c.supportsThinking} label={t("codexConfig.reasoningModeToggle")}
          onChange={(on) => onChange({ chatReasoning: toggleThinking(c, on) })} />
        {t("codexConfig.reasoningModeToggle")}
      </label>
      <label className="flex items-center gap-2 text-caption text-fg-2">
        <Switch checked={c.supportsEffort} label={t("codexConfig.reasoningEffortToggle")}
          onChange={(on) => onChange({ chatReasoning: toggleEffort(c, on) })} />
        {t("codexConfig.reasoningEffortToggle")}
      </label>
    </fieldset>
  );
}

function CodexFields(props: FormProps) {
  const { app, values, onChange, providerId, onCustomUrls } = props;
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const official = values.category === "official";
  const route = formRoute(app, values);
  const signedIn = isSignedInRoute(route);
  const [managing, setManaging] = useState(false);
  const auth = parseObject(values.settingsConfig, true);
  const authKey = "value" in auth && typeof auth.value.OPENAI_API_KEY === "string" ? auth.value.OPENAI_API_KEY : "";
  const apiKey = authKey || readBearerToken(values.codexConfig);
  const baseUrl = readBaseUrl(values.codexConfig);
  const model = readModel(values.codexConfig);
  const keyFetch = useModelFetch({ apiKey, baseUrl, isFullUrl: values.isFullUrl, customUserAgent: values.customUserAgent });
  const routeFetch = useRouteModelFetch(app, route === "copilot" || route === "xai" ? route : null, values.accountId, values.copilotApiFormat);
  const fetch = route === "copilot" || route === "xai" ? routeFetch : keyFetch;
  // With a model list, the Copilot route rebuilds it from what the account's Copilot offers.
  const copilotModels = route === "copilot" ? routeFetch.models : null;
  const latest = useRef(values);
  latest.current = values;
  useEffect(() => {
    const v = latest.current;
    if (!copilotModels?.length || v.codexModels.length === 0) return;
    const rebuilt = copilotRows(copilotModels, v.codexModels, readModel(v.codexConfig));
    onChange({ codexModels: rebuilt, codexConfig: setModel(v.codexConfig, rebuilt[0].model) });
    // Once per fetched list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [copilotModels]);
  const settledToml = useSettled(values.codexConfig, 400);
  const tomlProblem = settledToml.trim() ? tomlError(repairQuotes(settledToml)) : null;
  const setToml = (codexConfig: string) => onChange({ codexConfig });
  const threads = readAgentsKey(values.codexConfig, "max_concurrent_threads_per_session") || readAgentsKey(values.codexConfig, "max_threads");
  const v2Total = multiAgentTotal(values.codexConfig);
  const authProblem = "error" in auth
    ? auth.error === "jsonEditor.mustBeObject" ? t("codexConfig.authMustBeObject") : t("jsonEditor.invalidJson") : null;
  const chat = codexChatApplies(route, values.apiFormat, values.copilotApiFormat);
  const rows = values.codexModels;
  const listModels = rows.map((r) => r.model.trim()).filter(Boolean);
  const subagent = readAgentsKey(values.codexConfig, "default_subagent_model");
  const [advancedOpen] = useState(() => route === "copilot" || values.customUserAgent.trim() !== "" || values.apiFormat === "anthropic" ||
    values.chatReasoning.supportsThinking || values.chatReasoning.supportsEffort || values.promptCacheRouting !== "auto");

  const setKey = (key: string) => {
    const patch: Partial<FormValues> = { codexConfig: setBearerToken(values.codexConfig, key) };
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
      {!official ? (
        <EndpointField label={t("codexConfig.apiUrlLabel")} value={baseUrl} testId="endpoint" hint={t("providerForm.codexApiHint")}
          onChange={(v) => onChange({ codexConfig: setBaseUrl(values.codexConfig, v) })} onManage={() => setManaging(true)} />
      ) : null}
      {!official && rows.length === 0 ? (
        <Field label={t("codexConfig.defaultModelLabel")} hint={t("codexConfig.defaultModelHint")}>
          <div className="flex gap-1.5">
            <input className={inputClass} value={model} placeholder={t("codexConfig.defaultModelPlaceholder")} data-testid="codex-model"
              aria-label={t("codexConfig.defaultModelLabel")} onChange={(e) => onChange({ codexConfig: setModel(values.codexConfig, e.target.value) })} />
            <FetchButton loading={fetch.loading} fetched={fetch.models !== null} onClick={() => void fetch.fetchModels()} />
          </div>
        </Field>
      ) : null}
      {fetch.models && rows.length === 0 ? (
        <FetchedModels models={fetch.models} current={model} onPick={(id) => onChange({ codexConfig: setModel(values.codexConfig, id) })} />
      ) : null}
      {!official ? <CodexModelList values={values} onChange={onChange} fetch={fetch} /> : null}
      {!official ? (
        <Field label={t("codexConfig.subagentModelLabel")}>
          <div className="flex gap-1.5">
            <input className={inputClass} value={subagent} data-testid="codex-subagent-model"
              placeholder={t("codexConfig.subagentModelPlaceholder")} aria-label={t("codexConfig.subagentModelLabel")}
              onChange={(e) => setToml(setAgentsKey(values.codexConfig, "default_subagent_model",
                e.target.value.replace(/[\u0000-\u001f\u007f]/g, "")))} />
            <Select value={readAgentsKey(values.codexConfig, "default_subagent_reasoning_effort")}
              aria-label={t("codexConfig.subagentReasoningEffortLabel")}
              onChange={(e) => setToml(setAgentsKey(values.codexConfig, "default_subagent_reasoning_effort", e.target.value || null))}>
              <option value="">{t("codexConfig.subagentReasoningEffortDefault")}</option>
              {["minimal", "low", "medium", "high", "xhigh"].map((l) => <option key={l} value={l}>{l}</option>)}
            </Select>
          </div>
          {subagent.trim() && listModels.length && !listModels.includes(subagent.trim()) ? (
            <p className="mt-1 text-caption text-[var(--warning)]">{t("codexConfig.subagentModelNotInCatalog")}{" "}
              <Button size="sm" variant="link" onClick={() => onChange({
                codexModels: [...rows, fillKnown({ model: subagent.trim(), displayName: "", contextWindow: "" }, knownFromFetched(fetch.models))],
              })}>{t("codexConfig.addToModelList")}</Button>
            </p>
          ) : null}
        </Field>
      ) : null}
      <Field label={t("codexConfig.agentMaxThreadsLabel")}
        hint={v2Total !== null ? t("codexConfig.agentMaxThreadsV2Override", { count: v2Total }) : undefined}>
        <input className={inputClass} inputMode="numeric" value={threads} aria-label={t("codexConfig.agentMaxThreadsLabel")}
          data-testid="codex-threads" onChange={(e) => setToml(setThreadLimit(values.codexConfig, e.target.value))} />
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
        <label className="mb-3 flex items-center gap-2 text-caption text-fg-2" title={t("codexConfig.officialSpeedTiersHint")}>
          <Switch checked={values.officialSpeedTiers} label={t("codexConfig.officialSpeedTiersLabel")}
            onChange={(officialSpeedTiers) => onChange({ officialSpeedTiers })} />
          {t("codexConfig.officialSpeedTiersLabel")}
        </label>
      ) : null}
      <details className="mb-3 rounded-control border border-line px-3 py-2" open={advancedOpen}>
        <summary className="cursor-pointer text-caption font-medium text-fg-2">{t("providerForm.advancedOptionsToggle")}</summary>
        <div className="mt-3">
          {!signedIn ? <FullUrlSwitch checked={values.isFullUrl} onChange={(isFullUrl) => onChange({ isFullUrl })} /> : null}
          {route === "copilot" ? (
            <Field label={t("codexConfig.upstreamFormatLabel")}
              hint={<>{t("codexConfig.upstreamFormatCopilotHint")} {t("codexConfig.upstreamFormatCopilotRouteHint")}</>}>
              <Select className="w-full" value={values.copilotApiFormat} aria-label={t("codexConfig.upstreamFormatLabel")}
                onChange={(e) => onChange({ copilotApiFormat: e.target.value, codexConfig: setWireApi(values.codexConfig, "responses") })}>
                <option value="auto">{t("codexConfig.upstreamFormatAuto")}</option>
                <option value="openai_chat">{t("codexConfig.upstreamFormatChat")}</option>
                <option value="openai_responses">{t("codexConfig.upstreamFormatCopilotResponses")}</option>
              </Select>
            </Field>
          ) : !official ? (
            <Field label={t("codexConfig.upstreamFormatLabel")} hint={t("codexConfig.upstreamFormatHint")}>
              <Select className="w-full" value={values.apiFormat} aria-label={t("codexConfig.upstreamFormatLabel")}
                data-testid="codex-upstream-format"
                onChange={(e) => onChange({ apiFormat: e.target.value, codexConfig: setWireApi(values.codexConfig, "responses") })}>
                <option value="openai_chat">{t("codexConfig.upstreamFormatChat")}</option>
                <option value="openai_responses">{t("codexConfig.upstreamFormatResponses")}</option>
                <option value="anthropic">{t("codexConfig.upstreamFormatAnthropic")}</option>
              </Select>
            </Field>
          ) : null}
          {!official && route !== "copilot" && values.apiFormat === "anthropic" ? (
            <>
              <Field label={t("codexConfig.anthropicAuthFieldLabel")} hint={t("codexConfig.anthropicAuthFieldHint")}>
                <Select className="w-full" value={values.apiKeyField} aria-label={t("codexConfig.anthropicAuthFieldLabel")}
                  onChange={(e) => onChange({ apiKeyField: e.target.value })}>
                  <option value="ANTHROPIC_AUTH_TOKEN">ANTHROPIC_AUTH_TOKEN</option>
                  <option value="ANTHROPIC_API_KEY">ANTHROPIC_API_KEY</option>
                </Select>
              </Field>
              <label className="mb-3 flex items-center gap-2 text-caption text-fg-2" title={t("codexConfig.impersonateClaudeCodeHint")}>
                <Switch checked={values.impersonateClaudeCode} label={t("codexConfig.impersonateClaudeCodeLabel")}
                  onChange={(impersonateClaudeCode) => onChange({ impersonateClaudeCode })} />
                {t("codexConfig.impersonateClaudeCodeLabel")}
              </label>
              <TextField label={t("codexConfig.maxOutputTokensLabel")} value={values.maxOutputTokens}
                placeholder={t("codexConfig.maxOutputTokensPlaceholder")} hint={t("codexConfig.maxOutputTokensWarning")}
                onChange={(v) => onChange({ maxOutputTokens: v.replace(/\D/g, "") })} />
            </>
          ) : null}
          {!official && chat ? (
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
      <div className="mb-2 flex flex-wrap items-center gap-x-5 gap-y-1.5">
        <label className="flex items-center gap-2 text-caption text-fg-2" title={t("codexConfig.remoteCompactionHint")}>
          <Switch checked={remoteCompaction(values.codexConfig)} label={t("codexConfig.enableRemoteCompaction")}
            onChange={(on) => setToml(setProviderDisplayName(values.codexConfig, on, values.name))} />
          {t("codexConfig.enableRemoteCompaction")}
        </label>
        <label className="flex items-center gap-2 text-caption text-fg-2">
          <Switch checked={contextWindow1M(values.codexConfig)} label={t("codexConfig.contextWindow1M")}
            onChange={(on) => setToml(setContextWindow1M(values.codexConfig, on))} />
          {t("codexConfig.contextWindow1M")}
        </label>
        <AutoCompactLimit text={values.codexConfig} onText={setToml} />
      </div>
      <Field label={t("codexConfig.authJson")} error={authProblem}>
        <JsonEditor ariaLabel={t("codexConfig.authJson")} value={values.settingsConfig} darkMode={dark} rows={4}
          onChange={(settingsConfig) => onChange({ settingsConfig })} />
      </Field>
      <Field label={t("codexConfig.configToml")} hint={t("codexConfig.keyFieldsHint")}
        error={tomlProblem ? t("codexConfig.invalidToml", { error: tomlProblem }) : null}>
        <textarea className={cx(inputClass, "h-56 py-2 font-mono text-caption")} spellCheck={false} value={values.codexConfig}
          aria-label={t("codexConfig.configToml")} data-testid="codex-config-toml"
          onChange={(e) => onChange({ codexConfig: e.target.value })} />
      </Field>
      <InactiveList fields={props.inactive ?? []} hint={t("codexConfig.inactiveFieldsHint")} actionLabel={t("common.copy")}
        onPick={(f) => {
          void navigator.clipboard?.writeText(typeof f.value === "string" ? f.value : JSON.stringify(f.value))
            .then(() => toast.success(t("codexConfig.inactiveFieldCopied")))
            .catch((e) => toast.error(errorText(e)));
        }} />
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={baseUrl} presetId={values.presetId}
        candidates={presetEndpointCandidates(app, props.preset?.preset, baseUrl, props.stored)}
        onBaseUrl={(v) => onChange({ codexConfig: setBaseUrl(values.codexConfig, v) })} onClose={() => setManaging(false)}
        onCustomUrls={onCustomUrls}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
    </>
  );
}

export function ProviderForm(props: FormProps) {
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const { app, values, onChange } = props;
  const cfg = parseObject(values.settingsConfig);
  const jsonProblem = !isTomlApp(app) && "error" in cfg ? t(cfg.error) : null;
  const Own = OWN_FORMS[app];
  return (
    <div data-testid="provider-form">
      <BasicFields values={values} onChange={onChange} />
      {KEYED_ENTRY_APPS.has(app) ? <Suspense fallback={null}><KeyedEntryFields {...props} /></Suspense> : null}
      {KEY_TEXTS[app] && !KEYED_ENTRY_APPS.has(app) ? (
        <TextField label={t("provider.providerKey")} required value={values.providerKey} testId="provider-key"
          placeholder="my-provider" hint={t("provider.providerKeyHint")} onChange={(providerKey) => onChange({ providerKey })} />
      ) : null}
      {app === "claude" ? <ClaudeFields {...props} /> : null}
      {app === "codex" ? <CodexFields {...props} /> : null}
      {Own ? <Suspense fallback={null}><Own {...props} /></Suspense> : null}
      {app === "claude" ? <ClaudeSwitches text={values.settingsConfig} onText={(settingsConfig) => onChange({ settingsConfig })} /> : null}
      {!isTomlApp(app) && !ownRawEditor(app, values.category) && (!OWN_FORM_APPS.has(app) || app === "copilot") ? (
        <Field label={t("provider.configJson")} hint={app === "claude" ? t("claudeConfig.keyFieldsHint") : undefined} error={jsonProblem}>
          <JsonEditor ariaLabel={t("provider.configJson")} value={values.settingsConfig} darkMode={dark} rows={10}
            onChange={(settingsConfig) => onChange({ settingsConfig })} />
        </Field>
      ) : null}
      {app === "claude" ? (
        <InactiveList fields={differingInactive(values.settingsConfig, props.inactive ?? [])} hint={t("claudeConfig.inactiveFieldsHint")}
          actionLabel={t("claudeConfig.addToGlobalSettings")}
          onPick={(f) => onChange({ settingsConfig: addInactive(values.settingsConfig, f) })} />
      ) : null}
    </div>
  );
}
