// The maker's managed groups in the provider view: which providers are groups, their ids,
// names, categories and order, which of them are listed, the service health strip and the
// model entries a group's model picker writes.
import { type AppId, APPS } from "../apps";
import type { Provider } from "../api/providers";
import { isManagedGroup, orderProviders } from "./order";

export { isManagedGroup };

/** A key group of the maker's service, as `list_quvix_account_groups` answers it. */
export interface QuvixGroup {
  id: number;
  name: string;
  description?: string | null;
  rateMultiplier?: number | null;
  platform?: string | null;
  supportedModels?: string[] | null;
}

export type GroupCategory = "claude" | "openai" | "gemini" | "grok" | "cn_models" | "image" | "video" | "other";

export const CODEX_AUTO = "Codex Auto";

type Meta = Record<string, unknown>;
const metaOf = (p: Provider): Meta => (p.meta && typeof p.meta === "object" ? (p.meta as Meta) : {});

const GROUP_ID_SUFFIX = /(?:^|-)quvix-group-(\d+)$/i;

/** The group id: a positive safe integer `quvixGroupId` in meta, else the digits ending an id in "quvix-group-". */
export function groupIdOf(p: Provider): number | null {
  const v = metaOf(p).quvixGroupId;
  if (typeof v === "number" && Number.isSafeInteger(v) && v > 0) return v;
  const m = GROUP_ID_SUFFIX.exec(p.id);
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) ? n : null;
}

const MULTIPLIER_SUFFIX = /\s*[·•]\s*(\d+(?:\.\d+)?)\s*x\s*$/i;

/** A name without its trailing multiplier suffix ("Claude · 2x" → "Claude"). */
export function stripMultiplier(name: string): string {
  return name.replace(MULTIPLIER_SUFFIX, "");
}

/** The multiplier a name ends with, or null. */
export function nameMultiplier(name: string): number | null {
  const m = MULTIPLIER_SUFFIX.exec(name);
  return m ? Number(m[1]) : null;
}

/** The group name: `quvixGroupName` of meta, else the provider name without its multiplier. */
export function groupNameOf(p: Provider): string {
  const v = metaOf(p).quvixGroupName;
  return typeof v === "string" && v.trim() ? v : stripMultiplier(p.name ?? "");
}

const UNRESOLVED = new Set(["", "quvix_unresolved", "mixed"]);

/** A group's platform; an unresolved one is read from the name and the supported models. */
export function resolvePlatform(platform: string | null | undefined, name: string, models: readonly string[] = []): string {
  const given = (platform ?? "").trim();
  if (!UNRESOLVED.has(given.toLowerCase())) return given;
  const text = `${name} ${models.join(" ")}`.toLowerCase();
  if (/claude|anthropic/.test(text)) return "anthropic";
  if (/gemini|gemma/.test(text)) return "gemini";
  if (/grok|xai/.test(text)) return "grok";
  if (/gpt-|codex|(?:^|[^a-z0-9])o[134](?![0-9])/.test(text)) return "openai";
  return given;
}

/** The category a group is listed under (first match wins). */
export function groupCategory(name: string, platform: string | null | undefined): GroupCategory {
  const n = name.toLowerCase();
  const p = (platform ?? "").trim().toLowerCase();
  if (n.includes("视频") || n.includes("video") || p === "video") return "video";
  if (/生图|图片|image|dall-e/.test(n) || p === "image") return "image";
  if (/国模|国产|cn.models/.test(n) || p === "cn_models") return "cn_models";
  if (p === "openai") return "openai";
  if (p === "anthropic") return "claude";
  if (p === "gemini") return "gemini";
  if (p === "xai" || p === "grok") return "grok";
  if (/codex|openai/.test(n)) return "openai";
  if (n.includes("claude")) return "claude";
  if (n.includes("gemini")) return "gemini";
  if (n.includes("grok")) return "grok";
  return "other";
}

/** The model ids a provider's settings list: `settingsConfig.models` as a list of ids (or entries with an id) or a map's keys. */
export function configuredModelIds(settingsConfig: unknown): string[] {
  const models = (settingsConfig as { models?: unknown } | null | undefined)?.models;
  if (Array.isArray(models)) {
    return models
      .map((m) => (typeof m === "string" ? m : m && typeof m === "object" ? (m as { id?: unknown }).id : undefined))
      .filter((m): m is string => typeof m === "string");
  }
  if (models && typeof models === "object") return Object.keys(models);
  return [];
}

function platformOf(p: Provider): string {
  const meta = metaOf(p);
  return resolvePlatform(typeof meta.quvixPlatform === "string" ? meta.quvixPlatform : "", groupNameOf(p), configuredModelIds(p.settingsConfig));
}

/** The category of a managed group provider. */
export function providerCategory(p: Provider): GroupCategory {
  return groupCategory(groupNameOf(p), platformOf(p));
}

/** The icon a group's category stands for (one of the built-in marks), or null for initials. */
export function categoryIcon(c: GroupCategory): string | null {
  return c === "claude" ? "claude" : c === "openai" ? "openai" : c === "gemini" ? "gemini" : c === "grok" ? "grok" : null;
}

/**
 * Two initials of a group name: the first letters of its first two words (a word also ends
 * where a lower-case letter or digit meets an upper-case one), else its first two characters.
 */
export function groupInitials(name: string): string {
  const words = name.trim().replace(/([\p{Ll}\p{Nd}])(\p{Lu})/gu, "$1 $2").split(/\s+/u).filter(Boolean);
  const text = words.length >= 2 ? [...words[0]][0] + [...words[1]][0] : [...name.trim()].slice(0, 2).join("");
  return text.toUpperCase();
}

/** The header of a category: its dot colour and its label (a literal name, or a key under `quvixCategories`). */
export const CATEGORY_HEADER: Record<GroupCategory, { color: string; label?: string; labelKey?: string }> = {
  claude: { color: "#e07b39", label: "Anthropic" },
  openai: { color: "#10a37f", label: "OpenAI" },
  gemini: { color: "#3b82f6", label: "Google" },
  grok: { color: "#64748b", label: "xAI" },
  cn_models: { color: "#f59e0b", labelKey: "quvixCategories.cn_models" },
  image: { color: "#8b5cf6", labelKey: "quvixCategories.image" },
  video: { color: "#ec4899", labelKey: "quvixCategories.video" },
  other: { color: "#94a3b8", labelKey: "quvixCategories.other" },
};

/**
 * Managed groups in list order: by category in the order categories first appear, then,
 * inside a category, names holding the word "auto" first, then by the name's multiplier,
 * highest first, groups without one last. Stable otherwise.
 */
export function sortManagedGroups(groups: readonly Provider[]): Provider[] {
  const rank = new Map<GroupCategory, number>();
  const keyed = groups.map((p, i) => {
    const c = providerCategory(p);
    if (!rank.has(c)) rank.set(c, rank.size);
    return { p, i, c, auto: /\bauto\b/i.test(p.name ?? ""), mult: nameMultiplier(p.name ?? "") };
  });
  keyed.sort((a, b) => {
    const byCategory = (rank.get(a.c) ?? 0) - (rank.get(b.c) ?? 0);
    if (byCategory) return byCategory;
    if (a.auto !== b.auto) return a.auto ? -1 : 1;
    if (a.mult !== b.mult) {
      if (a.mult === null) return 1;
      if (b.mult === null) return -1;
      return b.mult - a.mult;
    }
    return a.i - b.i;
  });
  return keyed.map((k) => k.p);
}

// Ids are matched as written, in lower case: a group whose models are spelled otherwise is not listed.
const CLAUDE_MODEL = /^(?:anthropic\/)?claude-(?:sonnet|opus|haiku|fable)-.+/;

/** A Claude model id Claude Desktop accepts. */
export function isClaudeModel(id: string): boolean {
  return CLAUDE_MODEL.test(id) && !id.includes("[1m]");
}

/** Steps shared by the listing with and without metadata: no "auto" group, no image or video group, no Codex group in Claude Code. */
function groupListable(app: AppId, name: string, platform: string): boolean {
  if (stripMultiplier(name).trim().toLowerCase() === "auto") return false;
  const c = groupCategory(name, platform);
  if (c === "image" || c === "video") return false;
  if (APPS[app].groups?.hidesCodexGroups && name.toLowerCase().includes("codex")) return false;
  return true;
}

function formatMultiplier(m: number): string {
  return String(m);
}

/**
 * The managed groups the view lists for an app, patched with the service's metadata when
 * it is loaded (name with multiplier, description as notes, resolved meta), in list order.
 */
export function listedGroups(app: AppId, groups: readonly Provider[], metadata: readonly QuvixGroup[] | undefined, language = "en"): Provider[] {
  const byId = new Map((metadata ?? []).map((g) => [g.id, g]));
  const out: Provider[] = [];
  for (const p of groups) {
    if (!isManagedGroup(p) || p.id === `quvix-${app}`) continue;
    const name = groupNameOf(p);
    const platform = platformOf(p);
    if (!groupListable(app, name, platform)) continue;
    if (APPS[app].groups?.claudeModelsOnly && metadata === undefined) {
      if (platform !== "anthropic" || !configuredModelIds(p.settingsConfig).every(isClaudeModel)) continue;
    }
    if (metadata === undefined) {
      out.push(p);
      continue;
    }
    const id = groupIdOf(p);
    const g = id === null ? undefined : byId.get(id);
    if (!g) continue;
    const models = g.supportedModels ?? [];
    const gPlatform = resolvePlatform(g.platform, g.name, models);
    if (!groupListable(app, g.name, gPlatform) || models.length === 0) continue;
    const mult = typeof g.rateMultiplier === "number" && Number.isFinite(g.rateMultiplier) ? g.rateMultiplier : null;
    const meta: Meta = { ...metaOf(p), quvixGroupName: g.name, quvixPlatform: gPlatform };
    if (mult !== null) meta.costMultiplier = formatMultiplier(mult);
    const shown: Provider = { ...p, name: mult === null ? g.name : `${g.name} · ${formatMultiplier(mult)}x`, meta };
    // The service's description is the card's note: a group it gives none has no note, not
    // the one stored when the group was synchronised.
    shown.notes = typeof g.description === "string" && g.description.trim() ? g.description : "";
    out.push(shown);
  }
  // The service's names replace the stored ones, so the order by name is worked out again.
  const ordered = metadata === undefined ? out : orderProviders(Object.fromEntries(out.map((p) => [p.id, p])), language);
  return sortManagedGroups(ordered);
}

/**
 * The whole list of the view from the ordered provider list: the listed managed groups
 * first, then the other providers in their order (the fixed "quvix-<app>" provider left out).
 */
export function arrangeProviders(app: AppId, ordered: readonly Provider[], metadata: readonly QuvixGroup[] | undefined, language = "en"): Provider[] {
  const rest = ordered.filter((p) => !isManagedGroup(p) && p.id !== `quvix-${app}`);
  return [...listedGroups(app, ordered.filter(isManagedGroup), metadata, language), ...rest];
}

/** The category header that goes before each card, where a run of managed groups of a new category starts. */
export function categoryHeaders(list: readonly Provider[]): (GroupCategory | null)[] {
  let last: GroupCategory | null = null;
  return list.map((p) => {
    if (!isManagedGroup(p)) {
      last = null;
      return null;
    }
    const c = providerCategory(p);
    if (c === last) return null;
    last = c;
    return c;
  });
}

/** A reply of the metadata command read into groups; anything that is not a list of groups reads as none. */
export function readGroupList(value: unknown): QuvixGroup[] {
  if (!Array.isArray(value)) return [];
  return value.filter((g): g is QuvixGroup =>
    !!g && typeof g === "object" && Number.isSafeInteger((g as QuvixGroup).id) && typeof (g as QuvixGroup).name === "string");
}

// ---- the service health strip ----------------------------------------------------------

export interface HealthPoint {
  ts: number;
  status: string;
}

export interface HealthReply {
  enabled: boolean;
  range: "90m";
  bucket_seconds: number;
  start_ts: number;
  end_ts: number;
  computed_at: number;
  items: { group: string; status: string; series: HealthPoint[] }[];
}

const nonNegativeInt = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The `data` of a monitor reply when it has the expected shape, else null (the strip then shows its failure). */
export function validateHealthReply(data: unknown): HealthReply | null {
  if (!isObject(data)) return null;
  const { enabled, range, bucket_seconds, start_ts, end_ts, computed_at, items } = data;
  if (typeof enabled !== "boolean" || range !== "90m") return null;
  if (![bucket_seconds, start_ts, end_ts, computed_at].every(nonNegativeInt)) return null;
  if (!Array.isArray(items)) return null;
  for (const item of items) {
    if (!isObject(item) || typeof item.group !== "string" || typeof item.status !== "string" || !Array.isArray(item.series)) return null;
    for (const point of item.series) if (!isObject(point) || !nonNegativeInt(point.ts) || typeof point.status !== "string") return null;
  }
  if (enabled && ((bucket_seconds as number) <= 0 || (end_ts as number) <= (start_ts as number))) return null;
  return data as unknown as HealthReply;
}

export const HEALTH_STALE_SECONDS = 180;
const MAX_CELLS = 180;
const EMPTY_CELLS = 90;

export type HealthState = "loading" | "failed" | "stale" | string;

export interface HealthView {
  state: HealthState;
  cells: ({ ts: number; status: string | null } | null)[];
}

/**
 * What a group's strip shows: its state word and the cells (a cell is null when the window
 * has no bucket for it, or holds the bucket's time and the status of the point at that time).
 */
export function healthView(group: string, reply: { loading: boolean; failed: boolean; data: HealthReply | null }, nowSeconds: number): HealthView {
  const empty = () => Array.from({ length: EMPTY_CELLS }, () => null);
  if (reply.loading) return { state: "loading", cells: empty() };
  if (reply.failed || !reply.data) return { state: "failed", cells: empty() };
  const d = reply.data;
  if (nowSeconds - d.computed_at > HEALTH_STALE_SECONDS) return { state: "stale", cells: empty() };
  const wanted = group.trim().toLowerCase();
  const item = d.items.find((i) => i.group.trim().toLowerCase() === wanted);
  const state = item?.status || "unknown";
  if (!d.enabled) return { state, cells: empty() };
  const count = Math.min(MAX_CELLS, Math.ceil((d.end_ts - d.start_ts) / d.bucket_seconds));
  const byTs = new Map((item?.series ?? []).map((s) => [s.ts, s.status]));
  const cells = Array.from({ length: count }, (_, i) => {
    const ts = d.end_ts - (count - i) * d.bucket_seconds;
    return { ts, status: byTs.get(ts) ?? null };
  });
  return { state, cells };
}

const KNOWN_STATUS = new Set(["healthy", "warning", "critical", "idle", "unknown", "loading", "failed", "stale"]);

/** The text key of a status word: the key under `quvixHealth` named by it, `quvixHealth.unknown` for anything else. */
export function healthStatusKey(status: string | null | undefined): string {
  return status && KNOWN_STATUS.has(status) ? `quvixHealth.${status}` : "quvixHealth.unknown";
}

/** The colour class of a status: healthy green, warning amber, critical rose, the rest grey. */
export function healthColor(status: string | null | undefined): string {
  switch (status) {
    case "healthy":
      return "bg-emerald-500";
    case "warning":
      return "bg-amber-500";
    case "critical":
      return "bg-rose-500";
    default:
      return "bg-slate-400/60";
  }
}

// ---- Codex Auto preferences -------------------------------------------------------------

export const CODEX_AUTO_PREFERENCES = ["economy_quality", "stable_quality", "availability", "lowest_price"] as const;
export type CodexAutoPreference = (typeof CODEX_AUTO_PREFERENCES)[number];

/** The stored preference of a Codex Auto card; the default when absent or unknown. */
export function storedCodexAutoPreference(p: Provider): CodexAutoPreference {
  const v = metaOf(p).codexAutoPreference;
  return (CODEX_AUTO_PREFERENCES as readonly unknown[]).includes(v) ? (v as CodexAutoPreference) : "economy_quality";
}

/** Whether a provider is the "Codex Auto" managed group. */
export function isCodexAutoGroup(p: Provider): boolean {
  return isManagedGroup(p) && groupNameOf(p).trim() === CODEX_AUTO;
}

/**
 * Apps whose clients cannot take a managed group: the refusal (its text key and values, shown in
 * the page's language, and the plain English text kept for Details), or null. It names the app
 * by its id, as the application's own refusal does.
 */
export function groupSwitchRefusal(app: AppId): { key: string; params: { app: AppId }; raw: string } | null {
  return APPS[app].groups === null
    ? { key: "quvixGroups.appUnsupported", params: { app }, raw: `${app} does not support Quvix groups` }
    : null;
}

// ---- the model picker -------------------------------------------------------------------

/** A group's supported models as the picker lists them: trimmed, without repeats, sorted. */
export function pickerModels(group: QuvixGroup): string[] {
  const set = new Set((group.supportedModels ?? []).map((m) => (typeof m === "string" ? m.trim() : "")).filter(Boolean));
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function family(model: string): "anthropic" | "google" | "openai" {
  const m = model.toLowerCase();
  return m.includes("claude") ? "anthropic" : m.includes("gemini") ? "google" : "openai";
}

/**
 * The models a managed group offers now, from the live group list; null when the list no
 * longer holds the group (it was deleted or the account lost it).
 */
export function liveGroupModels(reply: unknown, groupId: number): string[] | null {
  const group = readGroupList(reply).find((g) => g.id === groupId);
  return group ? pickerModels(group) : null;
}

/** A new model entry as the app's configuration writes it. */
export function newModelEntry(app: AppId, model: string): Record<string, unknown> {
  const f = family(model);
  switch (APPS[app].groups?.modelEntry) {
    case "aiSdkPackage":
      return { name: model, provider: { npm: f === "anthropic" ? "@ai-sdk/anthropic" : f === "google" ? "@ai-sdk/google" : "@ai-sdk/openai" } };
    case "idAndName":
      return { id: model, name: model };
    case "modelAndContext":
      return { model, max_context_size: 128000 };
    default:
      return {
        id: model, name: model,
        api: f === "anthropic" ? "anthropic-messages" : f === "google" ? "google-generative-ai" : "openai-responses",
      };
  }
}

/**
 * The provider's settings with the checked models: only checked models the group still
 * supports, in the group's order; those already configured keep their entries, new ones get
 * the app's entry. A map of models stays a map (keyed by model id), a list stays a list.
 */
export function withPickedModels(app: AppId, settingsConfig: unknown, checked: ReadonlySet<string>, supported: readonly string[]): Record<string, unknown> {
  const cfg = isObject(settingsConfig) ? settingsConfig : {};
  const keep = supported.filter((m) => checked.has(m));
  const current = cfg.models;
  // OpenCode and Kimi keep their models as a map keyed by id, also when they have none yet:
  // Kimi refuses a list.
  if (isObject(current) || (current === undefined && APPS[app].groups?.modelsAsMap)) {
    const was = isObject(current) ? current : {};
    const next: Record<string, unknown> = {};
    for (const m of keep) next[m] = Object.hasOwn(was, m) ? was[m] : newModelEntry(app, m);
    return { ...cfg, models: next };
  }
  const existing = new Map<string, unknown>();
  if (Array.isArray(current)) {
    for (const entry of current) {
      const id = typeof entry === "string" ? entry : isObject(entry) ? entry.id ?? entry.model ?? entry.name : undefined;
      if (typeof id === "string" && !existing.has(id)) existing.set(id, entry);
    }
  }
  return { ...cfg, models: keep.map((m) => (existing.has(m) ? existing.get(m) : newModelEntry(app, m))) };
}
