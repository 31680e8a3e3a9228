// Universal providers: one endpoint and key that the application expands into providers of
// Claude Code, Codex, Gemini CLI and Grok Build and keeps in step. This module holds what the
// dialog and the manager compute: the preset, the Quvix key groups and the models a group
// suggests, the record the dialog saves, the copy a duplicate makes, and the previews of what
// a sync writes for each app.
import { UNIVERSAL_TARGETS } from "../apps";
import { canonicalName, quote } from "./codexToml";
import { MAKER_SITE } from "../makerSite";

export type UniversalApp = (typeof UNIVERSAL_TARGETS)[number];
export const UNIVERSAL_APPS: readonly UniversalApp[] = UNIVERSAL_TARGETS;
export const UNIVERSAL_APP_LABELS: Record<UniversalApp, string> = {
  claude: "Claude", codex: "Codex", gemini: "Gemini", grokbuild: "Grok Build",
};

export type UniversalApps = Record<UniversalApp, boolean>;

export interface UniversalModels {
  claude?: { model?: string; haikuModel?: string; sonnetModel?: string; opusModel?: string };
  codex?: { model?: string; reasoningEffort?: string };
  gemini?: { model?: string };
  grokbuild?: { model?: string };
}

export type QuvixPlatform = "anthropic" | "openai" | "gemini" | "grok" | "cn_models";
const PLATFORMS: readonly string[] = ["anthropic", "openai", "gemini", "grok", "cn_models"];

export interface QuvixGroup {
  id: string | number;
  name: string;
  platform: string;
  supportedModels: string[];
  [key: string]: unknown;
}

export interface UniversalProvider {
  id: string;
  name: string;
  providerType: string;
  apps: UniversalApps;
  baseUrl: string;
  apiKey: string;
  models: UniversalModels;
  group?: QuvixGroup | null;
  websiteUrl?: string;
  notes?: string;
  icon?: string;
  iconColor?: string;
  createdAt?: number;
  [key: string]: unknown;
}

export const QUVIX_TYPE = "quvix_tollgate";

// The maker's service: its two API entry points (the route setting picks one) and its site.
export type QuvixRoute = "apiCn" | "apiCf";
export const QUVIX_API_BASE: Record<QuvixRoute, string> = {
  apiCn: "https://apicn.quvixhub.io",
  apiCf: "https://apicf.quvixhub.io",
};
export const QUVIX_DEFAULT_ROUTE: QuvixRoute = "apiCf";
export const QUVIX_WEBSITE = MAKER_SITE;

/** The API address of a route; an unknown or unreadable route gives the default one. */
export function quvixApiBase(route: unknown): string {
  return route === "apiCn" || route === "apiCf" ? QUVIX_API_BASE[route] : QUVIX_API_BASE[QUVIX_DEFAULT_ROUTE];
}

export interface UniversalPreset {
  key: string;
  name: string;
  providerType: string;
  /** A preset with a fixed id always saves under it; others get a new UUID. */
  fixedId?: string;
  apps: UniversalApps;
  models: UniversalModels;
  websiteUrl: string;
  icon: string;
  iconColor: string;
  /** Text key of the description shown under the preset buttons. */
  descriptionKey: string;
}

export const QUVIX_PRESET: UniversalPreset = {
  key: "quvix",
  name: "Quvix AI",
  providerType: QUVIX_TYPE,
  fixedId: "quvix-tollgate",
  apps: { claude: false, codex: true, gemini: false, grokbuild: false },
  models: { codex: { model: "gpt-6-astra", reasoningEffort: "max" } },
  websiteUrl: QUVIX_WEBSITE,
  icon: "openai",
  iconColor: "#16A085",
  descriptionKey: "universalProvider.quvixDescription",
};

export const UNIVERSAL_PRESETS: readonly UniversalPreset[] = [QUVIX_PRESET];

export const isQuvixType = (providerType: string | undefined) => providerType === QUVIX_TYPE;

// ---------------------------------------------------------------------------------------------
// Key groups

function asString(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}

/** The groups of a `list_quvix_account_groups` answer: a list, or a list under `groups` or `data`. */
export function parseGroups(answer: unknown): QuvixGroup[] {
  const o = answer as Record<string, unknown> | null;
  const list = Array.isArray(answer) ? answer : Array.isArray(o?.groups) ? o.groups : Array.isArray(o?.data) ? o.data : [];
  const out: QuvixGroup[] = [];
  for (const item of list as unknown[]) {
    if (!item || typeof item !== "object") continue;
    const g = item as Record<string, unknown>;
    const models = g.supportedModels ?? g.supported_models;
    const id = typeof g.id === "number" ? g.id : asString(g.id);
    out.push({
      ...g, id, name: asString(g.name), platform: asString(g.platform),
      supportedModels: Array.isArray(models) ? models.filter((m): m is string => typeof m === "string") : [],
    });
  }
  return out;
}

/** A group is offered when it has models, a known platform, and not only image models ("image" as written). */
export function groupOffered(g: QuvixGroup): boolean {
  return g.supportedModels.length > 0 && PLATFORMS.includes(g.platform)
    && !g.supportedModels.every((m) => m.includes("image"));
}

export function offeredGroups(groups: QuvixGroup[]): QuvixGroup[] {
  return groups.filter(groupOffered);
}

/** The apps a group serves, as the select shows them. */
export function groupAppsText(platform: string): string {
  switch (platform) {
    case "anthropic": return "Claude";
    case "openai":
    case "cn_models": return "Claude Code + Codex";
    case "grok": return "Grok Build";
    default: return "Gemini";
  }
}

export function groupLabel(g: QuvixGroup): string {
  return `${g.name} - ${groupAppsText(g.platform)}`;
}

export const sameGroup = (a: { id: unknown } | null | undefined, b: { id: unknown } | null | undefined) =>
  !!a && !!b && String(a.id) === String(b.id);

/** The group applied when the list arrives: the one already chosen, else "Codex Pro", else the first. */
export function initialGroup(groups: QuvixGroup[], chosen: { id: unknown } | null | undefined): QuvixGroup | null {
  return groups.find((g) => sameGroup(g, chosen)) ?? groups.find((g) => g.name === "Codex Pro") ?? groups[0] ?? null;
}

// ---------------------------------------------------------------------------------------------
// Group models (version-aware choice)

const digitRuns = (name: string) => (name.match(/\d+/g) ?? []).map(Number);

/** Orders two model names by their digit runs (a missing run counts as -1), then case-insensitively. */
export function compareModelVersions(a: string, b: string): number {
  const x = digitRuns(a);
  const y = digitRuns(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? -1) - (y[i] ?? -1);
    if (d !== 0) return d;
  }
  const la = a.toLowerCase();
  const lb = b.toLowerCase();
  return la < lb ? -1 : la > lb ? 1 : 0;
}

export function newestModel(names: string[]): string | undefined {
  return names.reduce<string | undefined>((best, n) => (best === undefined || compareModelVersions(n, best) > 0 ? n : best), undefined);
}

const containing = (models: string[], part: string) => models.filter((m) => m.toLowerCase().includes(part.toLowerCase()));

/** For each preference in order the newest model containing it; else the newest of all; else the fallback. */
export function preferredModel(models: string[], preferences: string[], fallback: string): string {
  for (const p of preferences) {
    const hit = newestModel(containing(models, p));
    if (hit !== undefined) return hit;
  }
  return newestModel(models) ?? fallback;
}

/** The apps a group of a platform serves. */
export function groupApps(platform: string): UniversalApps {
  return {
    claude: platform === "anthropic" || platform === "openai" || platform === "cn_models",
    codex: platform === "openai" || platform === "cn_models",
    gemini: platform === "gemini",
    grokbuild: platform === "grok",
  };
}

// What each platform's group suggests, keyed by the platform (some platforms share a client's
// name, so a lookup rather than a switch keeps the client keys out of case labels).
const GROUP_MODELS: Readonly<Record<string, (models: string[]) => UniversalModels>> = {
  cn_models: (models) => {
    const main = preferredModel(models, ["kimi-k2.7-code", "kimi-k3", "deepseek-v4-pro", "qwen3.8-max"], "kimi-k2.7-code");
    const haiku = preferredModel(models, ["qwen3.6-flash", "deepseek-v4-flash", "doubao-seed-2-1-turbo"], main);
    const opus = preferredModel(models, ["deepseek-v4-pro-0813", "qwen3.8-max", "deepseek-v4-pro"], main);
    return {
      claude: { model: main, haikuModel: haiku, sonnetModel: main, opusModel: opus },
      codex: { model: main, reasoningEffort: "high" },
    };
  },
  anthropic: (models) => {
    const main = preferredModel(models, ["sonnet"], "claude-sonnet-5");
    const haiku = newestModel(containing(models, "haiku")) ?? main;
    const opus = newestModel(containing(models, "opus")) ?? main;
    return { claude: { model: main, haikuModel: haiku, sonnetModel: main, opusModel: opus } };
  },
  openai: (models) => {
    const exact = ["gpt-6-astra", "gpt-5.6-sol"]
      .map((want) => models.find((m) => m.toLowerCase() === want))
      .find((m) => m !== undefined);
    const main = exact ?? preferredModel(models, ["gpt"], models[0] ?? "");
    const haiku = newestModel(containing(models, "gpt-5.4-mini")) ?? newestModel(containing(models, "mini")) ?? main;
    return {
      claude: { model: main, haikuModel: haiku, sonnetModel: main, opusModel: main },
      codex: { model: main, reasoningEffort: "max" },
    };
  },
  grok: (models) => ({ grokbuild: { model: preferredModel(models, ["grok"], "grok-4.5") } }),
  gemini: (models) => ({ gemini: { model: preferredModel(models, ["gemini"], "gemini-3-flash") } }),
};

/** The models a group suggests for the apps it serves. */
export function groupModels(platform: string, models: string[]): UniversalModels {
  return Object.hasOwn(GROUP_MODELS, platform) ? GROUP_MODELS[platform](models) : {};
}

// ---------------------------------------------------------------------------------------------
// The dialog's values and the record it saves

export interface ModelFields {
  claudeModel: string;
  claudeHaiku: string;
  claudeSonnet: string;
  claudeOpus: string;
  codexModel: string;
  codexEffort: string;
  geminiModel: string;
  grokbuildModel: string;
}

export interface UniversalFormValues extends ModelFields {
  providerType: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  websiteUrl: string;
  notes: string;
  apps: UniversalApps;
  group: QuvixGroup | null;
}

export const REASONING_EFFORTS = ["minimal", "low", "medium", "high", "xhigh", "max"] as const;

export function modelFields(m: UniversalModels): ModelFields {
  return {
    claudeModel: m.claude?.model ?? "", claudeHaiku: m.claude?.haikuModel ?? "", claudeSonnet: m.claude?.sonnetModel ?? "",
    claudeOpus: m.claude?.opusModel ?? "", codexModel: m.codex?.model ?? "", codexEffort: m.codex?.reasoningEffort ?? "",
    geminiModel: m.gemini?.model ?? "", grokbuildModel: m.grokbuild?.model ?? "",
  };
}

/** The form as a preset sets it: name, address, site, apps, models and group all from the preset. */
export function formFromPreset(preset: UniversalPreset, baseUrl: string, keep?: Pick<UniversalFormValues, "apiKey" | "notes">): UniversalFormValues {
  return {
    providerType: preset.providerType, name: preset.name, baseUrl, websiteUrl: preset.websiteUrl, apiKey: keep?.apiKey ?? "",
    notes: keep?.notes ?? "", apps: { ...preset.apps }, group: null, ...modelFields(preset.models),
  };
}

export function formFromRecord(u: UniversalProvider): UniversalFormValues {
  return {
    providerType: u.providerType, name: u.name ?? "", baseUrl: u.baseUrl ?? "", apiKey: u.apiKey ?? "",
    websiteUrl: u.websiteUrl ?? "", notes: u.notes ?? "",
    apps: { claude: !!u.apps?.claude, codex: !!u.apps?.codex, gemini: !!u.apps?.gemini, grokbuild: !!u.apps?.grokbuild },
    group: u.group ?? null, ...modelFields(u.models ?? {}),
  };
}

/** Applying a group: its apps and the models it suggests. */
export function applyGroup(v: UniversalFormValues, g: QuvixGroup): UniversalFormValues {
  return { ...v, group: g, apps: groupApps(g.platform), ...modelFields(groupModels(g.platform, g.supportedModels)) };
}

export function canSubmit(v: UniversalFormValues): boolean {
  const filled = (s: string) => s.trim() !== "";
  return filled(v.name) && filled(v.baseUrl) && filled(v.apiKey) && (!isQuvixType(v.providerType) || v.group !== null);
}

/** An object of the non-empty trimmed values, or nothing when all are empty. */
function compact<T extends Record<string, string>>(o: T): Partial<T> | undefined {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(o)) if (v.trim()) out[k] = v.trim();
  return Object.keys(out).length ? (out as Partial<T>) : undefined;
}

export function modelsFromFields(v: ModelFields): UniversalModels {
  const models: UniversalModels = {};
  const claude = compact({ model: v.claudeModel, haikuModel: v.claudeHaiku, sonnetModel: v.claudeSonnet, opusModel: v.claudeOpus });
  const codex = compact({ model: v.codexModel, reasoningEffort: v.codexEffort });
  const gemini = compact({ model: v.geminiModel });
  const grokbuild = compact({ model: v.grokbuildModel });
  if (claude) models.claude = claude;
  if (codex) models.codex = codex;
  if (gemini) models.gemini = gemini;
  if (grokbuild) models.grokbuild = grokbuild;
  return models;
}

/**
 * The record the dialog saves. A new one is built from the preset (its fixed id, else a new
 * UUID, its icon and colour, created now); an edited one keeps every stored field it does
 * not set. Empty site and notes are left out.
 */
export function buildUniversalRecord(v: UniversalFormValues, opts: {
  preset?: UniversalPreset | null; editing?: UniversalProvider | null; newId: () => string; now: number;
}): UniversalProvider {
  const { preset, editing } = opts;
  const base: Partial<UniversalProvider> = editing ? structuredClone(editing) : {
    id: preset?.fixedId ?? opts.newId(),
    createdAt: opts.now,
    ...(preset ? { icon: preset.icon, iconColor: preset.iconColor } : {}),
  };
  const out: UniversalProvider = {
    ...base,
    id: base.id ?? opts.newId(),
    name: v.name.trim(),
    providerType: v.providerType,
    apps: { ...v.apps },
    baseUrl: v.baseUrl.trim(),
    apiKey: v.apiKey.trim(),
    models: modelsFromFields(v),
  };
  delete out.websiteUrl;
  delete out.notes;
  delete out.group;
  if (v.websiteUrl.trim()) out.websiteUrl = v.websiteUrl.trim();
  if (v.notes.trim()) out.notes = v.notes.trim();
  if (v.group) out.group = structuredClone(v.group);
  return out;
}

/** A deep copy under a new id, named "<name> copy", created now. */
export function duplicateUniversal(u: UniversalProvider, newId: string, now: number): UniversalProvider {
  return { ...structuredClone(u), id: newId, name: `${u.name} copy`, createdAt: now };
}

/** The records of a `get_universal_providers` answer (a map id → record), oldest first. */
export function universalList(answer: unknown): UniversalProvider[] {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return [];
  return Object.values(answer as Record<string, UniversalProvider>)
    .filter((u) => u && typeof u === "object" && typeof u.id === "string")
    .sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0) || a.name.localeCompare(b.name));
}

export function enabledApps(u: { apps?: Partial<UniversalApps> }): UniversalApp[] {
  return UNIVERSAL_APPS.filter((a) => u.apps?.[a]);
}

// ---------------------------------------------------------------------------------------------
// Previews of what a sync writes

const or = (v: string | undefined, fallback: string) => (v && v.trim() ? v.trim() : fallback);

/** The Responses address: trailing slashes dropped, "/v1" added unless it already ends so. */
export function withV1(baseUrl: string): string {
  const trimmed = baseUrl.trim().replace(/\/+$/, "");
  return trimmed.endsWith("/v1") ? trimmed : `${trimmed}/v1`;
}

/** Claude models of an openai group get the 1M-context marker when they are gpt-5.6 models. */
function oneMillion(model: string): string {
  const l = model.toLowerCase();
  return l.startsWith("gpt-5.6") && !l.endsWith("[1m]") ? `${model}[1m]` : model;
}

export function claudePreview(u: UniversalProvider): Record<string, unknown> {
  const m = u.models?.claude ?? {};
  const openaiGroup = u.group?.platform === "openai";
  const fix = (s: string) => (openaiGroup ? oneMillion(s) : s);
  const main = fix(or(m.model, "claude-sonnet-4-20250514"));
  const haiku = fix(or(m.haikuModel, "claude-haiku-4-20250514"));
  const sonnet = fix(or(m.sonnetModel, "claude-sonnet-4-20250514"));
  const opus = fix(or(m.opusModel, "claude-sonnet-4-20250514"));
  const out: Record<string, unknown> = {
    env: {
      ANTHROPIC_BASE_URL: u.baseUrl, ANTHROPIC_AUTH_TOKEN: u.apiKey, ANTHROPIC_MODEL: main,
      ANTHROPIC_DEFAULT_HAIKU_MODEL: haiku, ANTHROPIC_DEFAULT_SONNET_MODEL: sonnet, ANTHROPIC_DEFAULT_OPUS_MODEL: opus,
    },
  };
  if (openaiGroup) {
    out.modelOverrides = { "claude-opus-4-6": main, "claude-haiku-4-5": haiku, "claude-sonnet-4-6": sonnet, "claude-opus-4-7": opus };
  }
  return out;
}

export function codexPreview(u: UniversalProvider): { auth: { OPENAI_API_KEY: string }; config: string } {
  const m = u.models?.codex ?? {};
  const lines = ['model_provider = "custom"', `model = ${quote(or(m.model, "gpt-6-astra"))}`];
  if (m.reasoningEffort?.trim()) lines.push(`model_reasoning_effort = ${quote(m.reasoningEffort.trim())}`);
  lines.push("", "[model_providers.custom]", 'name = "Quvix"', `base_url = ${quote(withV1(u.baseUrl))}`,
    'wire_api = "responses"', "requires_openai_auth = true");
  return { auth: { OPENAI_API_KEY: u.apiKey }, config: `${lines.join("\n")}\n` };
}

export function geminiPreview(u: UniversalProvider): { env: Record<string, string> } {
  return {
    env: { GOOGLE_GEMINI_BASE_URL: u.baseUrl, GEMINI_API_KEY: u.apiKey, GEMINI_MODEL: or(u.models?.gemini?.model, "gemini-2.5-pro") },
  };
}

export function grokbuildPreview(u: UniversalProvider): { config: string } {
  const model = or(u.models?.grokbuild?.model, "grok-4.5");
  const config = [
    "[models]", `default = ${quote(model)}`, "", `[model.${canonicalName(quote(model))}]`, `model = ${quote(model)}`,
    `base_url = ${quote(withV1(u.baseUrl))}`, `name = ${quote(u.name)}`, `api_key = ${quote(u.apiKey)}`,
    'api_backend = "responses"', "context_window = 500000",
  ].join("\n");
  return { config: `${config}\n` };
}

// One preview per target, keyed by it: a new target that lacks one does not compile.
const PREVIEWS: Record<UniversalApp, (u: UniversalProvider) => unknown> = {
  claude: claudePreview, codex: codexPreview, gemini: geminiPreview, grokbuild: grokbuildPreview,
};

export function previewFor(app: UniversalApp, u: UniversalProvider): unknown {
  return Object.hasOwn(PREVIEWS, app) ? PREVIEWS[app](u) : undefined;
}

/**
 * The toast that ends a save from the universal provider dialog: `failedAt` names the step that
 * failed (storing the record, or syncing it into the apps), null when both went through. Adding
 * from the add-provider sheet says "add" where the manager says "save", and there a new one
 * that was stored but not synced is only a warning.
 */
export function universalSaveToast(editing: boolean, sync: boolean, fromAddSheet: boolean, failedAt: "store" | "sync" | null):
  { kind: "success" | "warning" | "error"; key: string } {
  if (failedAt === "store") return { kind: "error", key: !editing && fromAddSheet ? "universalProvider.addFailed" : "universalProvider.saveError" };
  if (editing && !sync) return { kind: "success", key: "universalProvider.updated" };
  if (failedAt === "sync") {
    if (editing) return { kind: "error", key: "universalProvider.saveAndSyncError" };
    return fromAddSheet ? { kind: "warning", key: "universalProvider.addedButSyncFailed" } : { kind: "error", key: "universalProvider.saveError" };
  }
  return { kind: "success", key: editing ? "universalProvider.savedAndSynced" : "universalProvider.addedAndSynced" };
}
