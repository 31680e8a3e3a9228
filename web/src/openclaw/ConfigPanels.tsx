// OpenClaw's configuration tab: the env, tools and agents sections of openclaw.json, each
// edited on its own and written back through the service, which keeps the rest of the file.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { openclawApi } from "../lib/api/content";
import { providersApi, type Provider } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { ErrorNote } from "../components/ErrorNote";
import { toast } from "../components/toast";
import { JsonEditor } from "../components/JsonEditor";
import { Button, SegmentedControl, Select } from "../components/ui";
import { IconClose, IconPlus, IconWarning } from "../components/icons";
import { useUnsavedFlag } from "../components/useUnsaved";
import { useDarkTheme } from "../providers/forms/useDarkTheme";
import { unsaved } from "../lib/unsaved";
import {
  agentModelOptions, agentsDraft, agentsToSave, envErrorKey, envText, fallbackChoices, hasLegacyTimeout, isSupportedProfile,
  modelSelectEntries, parseEnvText, TOOL_PROFILES, toolsDraft, toolsToSave, type AgentsDraft, type AgentsSection, type ModelOption, type ToolsDraft, type ToolsSection,
} from "./logic";
import { queryKeys } from "../lib/queryKeys";

const KEYS = queryKeys.openclaw;

const inputClass = "h-control w-full rounded-control border border-input bg-surface px-2.5 text-body text-fg-1";

function Warning({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div role="alert" className="mb-3 flex gap-2 rounded-panel border border-[var(--warning)] bg-warning-soft p-3 text-body">
      <IconWarning size={16} className="mt-0.5 shrink-0 text-[var(--warning)]" />
      <div><div className="font-medium text-fg-1">{title}</div>{children ? <div className="text-caption text-fg-2">{children}</div> : null}</div>
    </div>
  );
}

function SaveBar({ saving, onSave, testId }: { saving: boolean; onSave: () => void; testId: string }) {
  const { t } = useTranslation();
  return (
    <div className="mt-4 flex justify-end">
      <Button disabled={saving} onClick={onSave} data-testid={testId}>{saving ? t("common.saving") : t("common.save")}</Button>
    </div>
  );
}

function EnvPanel() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const dark = useDarkTheme();
  // The drafts start from the first answer: no cached one from an earlier visit.
  const env = useQuery({ queryKey: KEYS.env, queryFn: openclawApi.getEnv, retry: false, gcTime: 0 });
  const [text, setText] = useState<string | null>(null);
  const loaded = env.data !== undefined ? envText(env.data) : null;
  useEffect(() => {
    if (loaded !== null) setText((current) => current ?? loaded);
  }, [loaded]);
  const [saving, setSaving] = useState(false);
  useUnsavedFlag(text !== null && loaded !== null && text !== loaded);

  const fail = (message: string) => {
    const key = envErrorKey(message);
    toast.error(t("openclaw.env.saveFailed"), { description: key ? t(key) : message || undefined });
  };
  const save = async () => {
    const parsed = parseEnvText(text ?? "");
    if (!parsed.ok) return fail(parsed.code);
    setSaving(true);
    try {
      await openclawApi.setEnv(parsed.env);
      toast.success(t("openclaw.env.saveSuccess"));
      setText(envText(parsed.env));
      await Promise.all([client.invalidateQueries({ queryKey: KEYS.env }), client.invalidateQueries({ queryKey: KEYS.health })]);
    } catch (e) {
      fail(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  if (env.error) return <ErrorNote error={env.error} className="text-body text-danger" />;
  if (text === null) return <p className="text-body text-fg-3">{t("prompts.loading")}</p>;
  return (
    <div data-testid="openclaw-env">
      <p className="mb-2 text-caption text-fg-3">{t("openclaw.env.editorHint")}</p>
      <JsonEditor ariaLabel={t("openclaw.env.title")} value={text} onChange={setText} darkMode={dark} rows={18} />
      <SaveBar saving={saving} onSave={() => void save()} testId="openclaw-env-save" />
    </div>
  );
}

function PatternList({ label, rows, onChange, addLabel, testId }: {
  label: string; rows: string[]; onChange: (rows: string[]) => void; addLabel: string; testId: string;
}) {
  const { t } = useTranslation();
  return (
    <fieldset className="mb-4" data-testid={testId}>
      <legend className="mb-1.5 text-body font-medium text-fg-1">{label}</legend>
      <div className="flex flex-col gap-1.5">
        {rows.map((value, i) => (
          <div key={i} className="flex items-center gap-1.5">
            <input className={`${inputClass} font-mono`} value={value} placeholder={t("openclaw.tools.patternPlaceholder")} aria-label={label}
              onChange={(e) => onChange(rows.map((r, j) => (j === i ? e.target.value : r)))} />
            <Button variant="ghost" size="icon" aria-label={t("common.delete")} onClick={() => onChange(rows.filter((_, j) => j !== i))}>
              <IconClose size={14} />
            </Button>
          </div>
        ))}
      </div>
      <Button variant="outline" size="sm" className="mt-2" onClick={() => onChange([...rows, ""])}><IconPlus size={14} />{addLabel}</Button>
    </fieldset>
  );
}

function ToolsPanel() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const tools = useQuery({ queryKey: KEYS.tools, queryFn: async () => ((await openclawApi.getTools()) as ToolsSection | null) ?? {}, retry: false, gcTime: 0 });
  const [draft, setDraft] = useState<ToolsDraft | null>(null);
  useEffect(() => {
    if (tools.data) setDraft((d) => d ?? toolsDraft(tools.data));
  }, [tools.data]);
  const [saving, setSaving] = useState(false);
  const initial = useMemo(() => (tools.data ? JSON.stringify(toolsDraft(tools.data)) : null), [tools.data]);
  useUnsavedFlag(draft !== null && initial !== null && JSON.stringify(draft) !== initial);

  if (tools.error) return <ErrorNote error={tools.error} className="text-body text-danger" />;
  if (!draft) return <p className="text-body text-fg-3">{t("prompts.loading")}</p>;
  const stored = typeof tools.data?.profile === "string" ? tools.data.profile : "";
  const unsupported = !isSupportedProfile(draft.profile) ? draft.profile : !isSupportedProfile(stored) ? stored : null;

  const save = async () => {
    setSaving(true);
    try {
      const next = toolsToSave(tools.data, draft);
      await openclawApi.setTools(next);
      toast.success(t("openclaw.tools.saveSuccess"));
      setDraft(toolsDraft(next));
      await client.invalidateQueries({ queryKey: KEYS.tools });
    } catch (e) {
      toast.error(t("openclaw.tools.saveFailed"), { description: errorText(e) || undefined });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div data-testid="openclaw-tools">
      {unsupported && draft.profile === unsupported ? (
        <Warning title={t("openclaw.tools.unsupportedProfileTitle")}>{t("openclaw.tools.unsupportedProfileDescription", { profile: unsupported })}</Warning>
      ) : null}
      <label className="mb-4 flex flex-col gap-1.5 text-body font-medium text-fg-1">
        {t("openclaw.tools.profile")}
        <Select value={draft.profile} onChange={(e) => setDraft({ ...draft, profile: e.target.value })} className="max-w-xs" data-testid="openclaw-tools-profile">
          <option value="">{t("openclaw.tools.profileUnset")}</option>
          {TOOL_PROFILES.map((p) => (
            <option key={p} value={p}>{t(`openclaw.tools.profile${p[0].toUpperCase()}${p.slice(1)}`)}</option>
          ))}
          {unsupported ? <option value={unsupported} disabled>{`${unsupported} (${t("openclaw.tools.unsupportedProfileLabel")})`}</option> : null}
        </Select>
      </label>
      <PatternList label={t("openclaw.tools.allowList")} rows={draft.allow} onChange={(allow) => setDraft({ ...draft, allow })}
        addLabel={t("openclaw.tools.addAllow")} testId="openclaw-tools-allow" />
      <PatternList label={t("openclaw.tools.denyList")} rows={draft.deny} onChange={(deny) => setDraft({ ...draft, deny })}
        addLabel={t("openclaw.tools.addDeny")} testId="openclaw-tools-deny" />
      <SaveBar saving={saving} onSave={() => void save()} testId="openclaw-tools-save" />
    </div>
  );
}

function ModelSelect({ value, options, all, onChange, label, testId }: {
  value: string; options: ModelOption[]; all: ModelOption[]; onChange: (v: string) => void; label: string; testId?: string;
}) {
  const { t } = useTranslation();
  return (
    <Select value={value} aria-label={label} onChange={(e) => onChange(e.target.value)} className="w-full" data-testid={testId}>
      <option value="">{t("openclaw.agents.notSet")}</option>
      {modelSelectEntries(value, options, all).map((o) => (
        <option key={o.value} value={o.value}>{o.notConfigured ? t("openclaw.agents.notConfigured", { value: o.value }) : o.label}</option>
      ))}
    </Select>
  );
}

function AgentsPanel() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const section = useQuery({
    queryKey: KEYS.agents, queryFn: async () => ((await openclawApi.getAgentsDefaults()) as AgentsSection | null) ?? {}, retry: false, gcTime: 0,
  });
  const providers = useQuery({
    queryKey: KEYS.providers, queryFn: async () => Object.values(((await providersApi.getAll("openclaw")) as Record<string, Provider> | null) ?? {}),
    retry: false,
  });
  const options = useMemo(() => agentModelOptions((providers.data ?? []) as Parameters<typeof agentModelOptions>[0]), [providers.data]);
  const [draft, setDraft] = useState<AgentsDraft | null>(null);
  useEffect(() => {
    if (section.data) setDraft((d) => d ?? agentsDraft(section.data));
  }, [section.data]);
  const initial = useMemo(() => (section.data ? JSON.stringify(agentsDraft(section.data)) : null), [section.data]);
  useUnsavedFlag(draft !== null && initial !== null && JSON.stringify(draft) !== initial);
  const [saving, setSaving] = useState(false);

  if (section.error) return <ErrorNote error={section.error} className="text-body text-danger" />;
  if (!draft) return <p className="text-body text-fg-3">{t("prompts.loading")}</p>;
  const set = (patch: Partial<AgentsDraft>) => setDraft({ ...draft, ...patch });

  const save = async () => {
    setSaving(true);
    try {
      const next = agentsToSave(section.data, draft);
      await openclawApi.setAgentsDefaults(next);
      toast.success(t("openclaw.agents.saveSuccess"));
      setDraft(agentsDraft(next));
      await Promise.all([KEYS.agents, KEYS.defaultModel, KEYS.health].map((queryKey) => client.invalidateQueries({ queryKey })));
    } catch (e) {
      toast.error(t("openclaw.agents.saveFailed"), { description: errorText(e) || undefined });
    } finally {
      setSaving(false);
    }
  };

  const field = (key: "workspace" | "timeout" | "contextTokens" | "maxConcurrent", placeholder: string, kind: "text" | "digits" | "number") => (
    <label className="flex flex-col gap-1 text-body text-fg-1">
      {t(`openclaw.agents.${key}`)}
      <input className={inputClass} value={draft[key]} placeholder={placeholder} type={kind === "number" ? "number" : "text"}
        inputMode={kind === "text" ? undefined : "numeric"} data-testid={`openclaw-agents-${key}`} onChange={(e) => set({ [key]: e.target.value })} />
    </label>
  );

  return (
    <div data-testid="openclaw-agents">
      <p className="mb-3 text-caption text-fg-3">{t("openclaw.agents.description")}</p>
      {hasLegacyTimeout(section.data) ? (
        <Warning title={t("openclaw.agents.legacyTimeoutTitle")}>{t("openclaw.agents.legacyTimeoutDescription")}</Warning>
      ) : null}
      {options.length === 0 ? <p className="mb-3 text-caption text-fg-3">{t("openclaw.agents.noModels")}</p> : null}
      <div className="mb-4 flex flex-col gap-1">
        <span className="text-body font-medium text-fg-1">{t("openclaw.agents.primaryModel")}</span>
        <ModelSelect value={draft.primary} options={options} all={options} label={t("openclaw.agents.primaryModel")} onChange={(primary) => set({ primary })}
          testId="openclaw-agents-primary" />
        <span className="text-caption text-fg-3">{t("openclaw.agents.primaryModelHint")}</span>
      </div>
      <div className="mb-4 flex flex-col gap-1.5">
        <span className="text-body font-medium text-fg-1">{t("openclaw.agents.fallbackModels")}</span>
        <span className="text-caption text-fg-3">{t("openclaw.agents.fallbackModelsHint")}</span>
        {draft.fallbacks.map((f, i) => (
          <div key={i} className="flex items-center gap-1.5">
            <ModelSelect value={f} options={fallbackChoices(options, draft, i)} all={options} label={t("openclaw.agents.fallbackModels")}
              onChange={(v) => set({ fallbacks: draft.fallbacks.map((x, j) => (j === i ? v : x)) })} />
            <Button variant="ghost" size="icon" aria-label={t("common.delete")} onClick={() => set({ fallbacks: draft.fallbacks.filter((_, j) => j !== i) })}>
              <IconClose size={14} />
            </Button>
          </div>
        ))}
        <Button variant="outline" size="sm" className="self-start" onClick={() => set({ fallbacks: [...draft.fallbacks, ""] })}>
          <IconPlus size={14} />{t("openclaw.agents.addFallback")}
        </Button>
      </div>
      <h3 className="mb-2 text-body font-semibold text-fg-1">{t("openclaw.agents.runtimeSection")}</h3>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {field("workspace", "~/projects", "text")}
        {field("timeout", "300", "number")}
        {field("contextTokens", "200000", "digits")}
        {field("maxConcurrent", "4", "digits")}
      </div>
      <SaveBar saving={saving} onSave={() => void save()} testId="openclaw-agents-save" />
    </div>
  );
}

type ConfigTab = "env" | "tools" | "agents";

export function ConfigPanel() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<ConfigTab>("env");
  return (
    <div className="min-h-0 flex-1 overflow-auto p-4" data-testid="openclaw-config">
      <div className="mb-4">
        <SegmentedControl<ConfigTab> label={t("appPage.openclawConfig")} value={tab} onChange={(next) => unsaved.attempt(() => setTab(next))} options={[
          { value: "env", label: t("openclaw.env.title") },
          { value: "tools", label: t("openclaw.tools.title") },
          { value: "agents", label: t("openclaw.agents.title") },
        ]} />
      </div>
      <div className="max-w-3xl">
        {tab === "env" ? <EnvPanel /> : tab === "tools" ? <ToolsPanel /> : <AgentsPanel />}
      </div>
    </div>
  );
}
