// The rules of the OpenClaw workspace and configuration panels: the workspace files, daily
// memory names and sizes, and how the env, tools and agents sections are read from and
// written back to the service.

export const WORKSPACE_FILES = [
  { name: "AGENTS.md", key: "agents" }, { name: "SOUL.md", key: "soul" }, { name: "USER.md", key: "user" },
  { name: "IDENTITY.md", key: "identity" }, { name: "TOOLS.md", key: "tools" }, { name: "MEMORY.md", key: "memory" },
  { name: "HEARTBEAT.md", key: "heartbeat" }, { name: "BOOTSTRAP.md", key: "bootstrap" }, { name: "BOOT.md", key: "boot" },
] as const;

export interface DailyMemoryFile {
  filename: string;
  date: string;
  sizeBytes: number;
  preview: string;
}

export interface DailyMemoryHit {
  filename: string;
  date: string;
  sizeBytes: number;
  snippet: string;
  matchCount: number;
}

/** A daily memory file's size: B below 1 KiB, KB below 1 MiB, else MB, one decimal. */
export const DAILY_MEMORY_SIZE = { largest: "MB" } as const;

/** Today's daily memory file in local time: "YYYY-MM-DD.md". */
export function todayFilename(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.md`;
}

export const dateOfFile = (filename: string): string => filename.replace(/\.md$/, "");

// ---- env ------------------------------------------------------------------------------

export type EnvErrorCode = "OPENCLAW_ENV_EMPTY" | "OPENCLAW_ENV_INVALID_JSON" | "OPENCLAW_ENV_OBJECT_REQUIRED";

export const ENV_ERROR_KEYS: Record<EnvErrorCode, string> = {
  OPENCLAW_ENV_EMPTY: "openclaw.env.empty",
  OPENCLAW_ENV_INVALID_JSON: "openclaw.env.invalidJson",
  OPENCLAW_ENV_OBJECT_REQUIRED: "openclaw.env.objectRequired",
};

export function envText(env: unknown): string {
  if (!env || typeof env !== "object" || Array.isArray(env) || Object.keys(env).length === 0) return "{}";
  return JSON.stringify(env, null, 2);
}

export function parseEnvText(text: string): { ok: true; env: Record<string, unknown> } | { ok: false; code: EnvErrorCode } {
  if (text.trim() === "") return { ok: false, code: "OPENCLAW_ENV_EMPTY" };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, code: "OPENCLAW_ENV_INVALID_JSON" };
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return { ok: false, code: "OPENCLAW_ENV_OBJECT_REQUIRED" };
  return { ok: true, env: value as Record<string, unknown> };
}

/** The i18n key for an env failure: one of the three codes (also when the service sends them), else null for the plain error text. */
export function envErrorKey(error: string): string | null {
  for (const code of Object.keys(ENV_ERROR_KEYS) as EnvErrorCode[]) if (error.includes(code)) return ENV_ERROR_KEYS[code];
  return null;
}

// ---- tools ----------------------------------------------------------------------------

export const TOOL_PROFILES = ["minimal", "coding", "messaging", "full"] as const;

export interface ToolsSection {
  profile?: string;
  allow?: string[];
  deny?: string[];
  [key: string]: unknown;
}

export interface ToolsDraft {
  /** "" is "not set". */
  profile: string;
  allow: string[];
  deny: string[];
}

export function toolsDraft(section: ToolsSection | null | undefined): ToolsDraft {
  return {
    profile: typeof section?.profile === "string" ? section.profile : "",
    allow: Array.isArray(section?.allow) ? section.allow.map(String) : [],
    deny: Array.isArray(section?.deny) ? section.deny.map(String) : [],
  };
}

export const isSupportedProfile = (p: string): boolean => p === "" || (TOOL_PROFILES as readonly string[]).includes(p);

/** The section to save: every other key kept, the profile as chosen (none when not set), the lists without blank rows. */
export function toolsToSave(section: ToolsSection | null | undefined, draft: ToolsDraft): ToolsSection {
  const out: ToolsSection = { ...(section ?? {}) };
  delete out.profile;
  if (draft.profile) out.profile = draft.profile;
  // A pattern is saved as typed; only rows holding nothing but white space are left out.
  out.allow = draft.allow.filter((s) => s.trim() !== "");
  out.deny = draft.deny.filter((s) => s.trim() !== "");
  return out;
}

// ---- agents ---------------------------------------------------------------------------

export interface AgentsSection {
  model?: { primary?: string; fallbacks?: string[]; [key: string]: unknown };
  workspace?: string;
  timeout?: unknown;
  timeoutSeconds?: unknown;
  contextTokens?: unknown;
  maxConcurrent?: unknown;
  [key: string]: unknown;
}

export interface ModelOption {
  value: string;
  label: string;
}

interface ProviderLike {
  id: string;
  name?: string;
  settingsConfig?: { models?: unknown };
}

/** Every model of the OpenClaw providers as "provider/model", labelled "Provider / Model", without duplicates, in Chinese collation. */
export function agentModelOptions(providers: readonly ProviderLike[]): ModelOption[] {
  const seen = new Set<string>();
  const out: ModelOption[] = [];
  for (const p of providers) {
    const models = p.settingsConfig?.models;
    if (!Array.isArray(models)) continue;
    for (const m of models as { id?: unknown; name?: unknown }[]) {
      if (typeof m?.id !== "string" || !m.id) continue;
      const value = `${p.id}/${m.id}`;
      if (seen.has(value)) continue;
      seen.add(value);
      const modelName = typeof m.name === "string" && m.name ? m.name : m.id;
      out.push({ value, label: `${p.name || p.id} / ${modelName}` });
    }
  }
  const collator = new Intl.Collator("zh-CN");
  return out.sort((a, b) => collator.compare(a.label, b.label));
}

export const hasLegacyTimeout = (s: AgentsSection | null | undefined): boolean =>
  typeof s?.timeout === "number" && typeof s?.timeoutSeconds !== "number";

export interface AgentsDraft {
  primary: string;
  fallbacks: string[];
  workspace: string;
  timeout: string;
  contextTokens: string;
  maxConcurrent: string;
}

const numText = (v: unknown): string => (typeof v === "number" && Number.isFinite(v) ? String(v) : "");

export function agentsDraft(s: AgentsSection | null | undefined): AgentsDraft {
  return {
    primary: typeof s?.model?.primary === "string" ? s.model.primary : "",
    fallbacks: Array.isArray(s?.model?.fallbacks) ? s.model.fallbacks.map(String) : [],
    workspace: typeof s?.workspace === "string" ? s.workspace : "",
    timeout: numText(s?.timeoutSeconds) || numText(s?.timeout),
    contextTokens: numText(s?.contextTokens),
    maxConcurrent: numText(s?.maxConcurrent),
  };
}

function finite(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** The whole section to save, starting from what was loaded (see the panel for the model rules). */
export function agentsToSave(loaded: AgentsSection | null | undefined, d: AgentsDraft): AgentsSection {
  const out: AgentsSection = { ...(loaded ?? {}) };
  const fallbacks = d.fallbacks.map((f) => f.trim()).filter(Boolean);
  // Keys of the loaded model object that this form does not edit stay; a model written in
  // another form (a bare "provider/model" text) is replaced whole, never spread into letters.
  const loadedModel = loaded?.model && typeof loaded.model === "object" && !Array.isArray(loaded.model) ? loaded.model : {};
  if (d.primary) out.model = { ...loadedModel, primary: d.primary, ...(fallbacks.length ? { fallbacks } : {}) };
  if (d.primary && !fallbacks.length && out.model) delete out.model.fallbacks;
  if (!d.primary && fallbacks.length) out.model = { ...loadedModel, primary: "", fallbacks };
  const workspace = d.workspace.trim();
  if (workspace) out.workspace = workspace;
  else delete out.workspace;
  for (const [key, text] of [["timeoutSeconds", d.timeout], ["contextTokens", d.contextTokens], ["maxConcurrent", d.maxConcurrent]] as const) {
    const n = finite(text);
    if (n === null) delete out[key];
    else out[key] = n;
  }
  delete out.timeout;
  return out;
}

/** The options of one fallback select: those not chosen as primary or by another fallback. */
export function fallbackChoices(options: readonly ModelOption[], d: AgentsDraft, index: number): ModelOption[] {
  const taken = new Set([d.primary, ...d.fallbacks.filter((_, i) => i !== index)]);
  return options.filter((o) => !taken.has(o.value));
}

/**
 * The entries of one model select: its choices, and the value it holds when they leave it
 * out. A held value that some provider configures keeps its own label (a fallback that is also
 * the primary is still a configured model); only one no provider offers is told as such.
 */
export function modelSelectEntries(value: string, choices: readonly ModelOption[], all: readonly ModelOption[]):
  { value: string; label: string; notConfigured: boolean }[] {
  const entries = choices.map((o) => ({ ...o, notConfigured: false }));
  if (value === "" || choices.some((o) => o.value === value)) return entries;
  const configured = all.find((o) => o.value === value);
  return [configured ? { ...configured, notConfigured: false } : { value, label: value, notConfigured: true }, ...entries];
}
