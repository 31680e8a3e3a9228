// The model catalogue a Codex provider stores beside its config text (`modelCatalog`): the
// models Codex shows in its model menu. The first entry is the default model.

export interface CatalogEntry {
  model: string;
  displayName?: string;
  contextWindow?: number;
  supportsParallelToolCalls?: boolean;
  inputModalities?: string[];
  baseInstructions?: string;
  reasoningLevels?: string[];
  defaultReasoningLevel?: string;
}

/** A row as the form edits it: the three typed fields as texts, the rest carried as stored. */
export interface CatalogRow {
  model: string;
  displayName: string;
  contextWindow: string;
  supportsParallelToolCalls?: boolean;
  inputModalities?: string[];
  baseInstructions?: string;
  reasoningLevels?: string[];
  defaultReasoningLevel?: string;
}

/** The reasoning levels a row may offer, in this order. */
export const REASONING_LEVELS = ["none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"] as const;

const pick = (o: Record<string, unknown>, camel: string, snake: string) => (camel in o ? o[camel] : o[snake]);
const nonBlank = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "") : []);
// Modalities are Codex's own names and go out as written; reasoning levels are typed, so trimmed.
const trimmedTexts = (v: unknown) => nonBlank(v).map((x) => x.trim());

/** Normalises stored or typed entries: trimmed, empty and repeated models dropped (first wins), empty fields omitted. */
export function normaliseCatalog(entries: unknown): CatalogEntry[] {
  if (!Array.isArray(entries)) return [];
  const out: CatalogEntry[] = [];
  const seen = new Set<string>();
  for (const raw of entries) {
    if (typeof raw !== "object" || raw === null) continue;
    const o = raw as Record<string, unknown>;
    const model = typeof o.model === "string" ? o.model.trim() : "";
    if (!model || seen.has(model)) continue;
    seen.add(model);
    const e: CatalogEntry = { model };
    const name = pick(o, "displayName", "display_name");
    if (typeof name === "string" && name.trim()) e.displayName = name.trim();
    const cw = pick(o, "contextWindow", "context_window");
    const digits = typeof cw === "number" ? String(Math.trunc(cw)) : typeof cw === "string" ? cw.replace(/\D/g, "") : "";
    if (digits && Number(digits) > 0) e.contextWindow = Number(digits);
    const par = pick(o, "supportsParallelToolCalls", "supports_parallel_tool_calls");
    if (typeof par === "boolean") e.supportsParallelToolCalls = par;
    const mod = nonBlank(pick(o, "inputModalities", "input_modalities"));
    if (mod.length) e.inputModalities = mod;
    const bi = pick(o, "baseInstructions", "base_instructions");
    if (typeof bi === "string" && bi.trim()) e.baseInstructions = bi.trim();
    const lv = trimmedTexts(pick(o, "reasoningLevels", "reasoning_levels"));
    if (lv.length) e.reasoningLevels = lv;
    const dl = pick(o, "defaultReasoningLevel", "default_reasoning_level");
    if (typeof dl === "string" && dl.trim()) e.defaultReasoningLevel = dl.trim();
    out.push(e);
  }
  return out;
}

export const rowsOf = (entries: CatalogEntry[]): CatalogRow[] =>
  entries.map((e) => ({ ...e, displayName: e.displayName ?? "", contextWindow: e.contextWindow ? String(e.contextWindow) : "" }));

/**
 * Fills what is known of a row's model (context window, reasoning levels, tool and input
 * support) from known entries; what the row already holds, a typed display name included, stays.
 */
export function fillKnown(row: CatalogRow, known: readonly CatalogEntry[]): CatalogRow {
  const model = row.model.trim();
  const k = known.find((e) => e.model === model) ?? known.find((e) => e.model.toLowerCase() === model.toLowerCase());
  if (!model || !k) return row;
  const out: CatalogRow = { ...row };
  if (!out.displayName.trim() && k.displayName) out.displayName = k.displayName;
  if (!out.contextWindow && k.contextWindow) out.contextWindow = String(k.contextWindow);
  if (out.supportsParallelToolCalls === undefined && k.supportsParallelToolCalls !== undefined) out.supportsParallelToolCalls = k.supportsParallelToolCalls;
  if (!out.inputModalities?.length && k.inputModalities?.length) out.inputModalities = [...k.inputModalities];
  if (!out.reasoningLevels?.length && k.reasoningLevels?.length) out.reasoningLevels = [...k.reasoningLevels];
  if (!out.defaultReasoningLevel && k.defaultReasoningLevel) out.defaultReasoningLevel = k.defaultReasoningLevel;
  return out;
}

/** Whether filling a row brought it anything it did not hold. */
export const filledAnything = (before: CatalogRow, after: CatalogRow) => JSON.stringify(after) !== JSON.stringify(before);

/** The text the review-model choice shows for "none": Codex's own reviewer when the list is empty or names it, else the main model. */
export function autoReviewDefaultKey(rows: readonly CatalogRow[]): string {
  return rows.length === 0 || rows.some((r) => r.model.trim() === "codex-auto-review")
    ? "codexConfig.autoReviewModelCodexDefault" : "codexConfig.autoReviewModelMainDefault";
}

/**
 * The rows with the configured model's row first (the first row is the default model); the
 * same rows, untouched, when that row is first already or the config names no model (a new
 * row still without its model stays where it was added).
 */
export function defaultFirst(rows: CatalogRow[], model: string): CatalogRow[] {
  if (model.trim() === "") return rows;
  const at = rows.findIndex((r) => r.model.trim() === model.trim());
  if (at <= 0) return rows;
  return [rows[at], ...rows.slice(0, at), ...rows.slice(at + 1)];
}

/** Moves a row; the row that ends first becomes the default model. */
export function moveRow(rows: CatalogRow[], from: number, to: number): CatalogRow[] {
  const next = [...rows];
  const [r] = next.splice(from, 1);
  next.splice(to, 0, r);
  return next;
}

/**
 * The config text after the model list changed: the first row is the default model, so the
 * text's model follows it (a list left empty, or a first row without a model, changes nothing).
 */
export function configFollowingRows(text: string, next: readonly CatalogRow[], read: (text: string) => string,
  write: (text: string, model: string) => string): string {
  const first = next[0]?.model.trim() ?? "";
  return first && first !== read(text) ? write(text, first) : text;
}

/** What the model picker hands on: the ticked models not yet configured, and the configured ones unticked. */
export function pickerChanges(configured: readonly string[], ticked: ReadonlySet<string>): { add: string[]; remove: string[] } {
  return {
    add: [...ticked].filter((m) => !configured.includes(m)),
    remove: configured.filter((m) => !ticked.has(m)),
  };
}

/** Applies the picker's changes to the rows: removed rows go, added models join with their id as display name. */
export function applyPicked(rows: CatalogRow[], add: string[], remove: string[], known: readonly CatalogEntry[] = []): CatalogRow[] {
  const kept = rows.filter((r) => !remove.includes(r.model.trim()));
  return [...kept, ...add.map((model) => fillKnown({ model, displayName: model, contextWindow: "" }, known))];
}

/** What fetched models tell of themselves, as known entries for filling rows. */
export function knownFromFetched(models: readonly { id: string; [key: string]: unknown }[] | null): CatalogEntry[] {
  return normaliseCatalog((models ?? []).map((m) => ({
    model: m.id,
    contextWindow: [m.contextWindow, m.context_window, m.context_length].find((v) => typeof v === "number" && v > 0),
    supportsParallelToolCalls: m.supportsParallelToolCalls ?? m.supports_parallel_tool_calls,
    inputModalities: m.inputModalities ?? m.input_modalities,
    reasoningLevels: m.reasoningLevels ?? m.reasoning_levels ?? m.reasoningEfforts,
    defaultReasoningLevel: m.defaultReasoningLevel ?? m.default_reasoning_level,
  })));
}

/**
 * What is known of each model from every source, the earlier source winning field by field:
 * what the provider's list told, the presets' model catalogues, then the public model
 * catalogue's text (its context limit, reasoning flag and input kinds), when it was downloaded.
 */
export type KnownModel = CatalogEntry & { reasoning?: boolean };

export function knownModels(fetched: readonly CatalogEntry[], presetCatalogs: readonly unknown[], catalogueText?: string | null): KnownModel[] {
  const byModel = new Map<string, KnownModel>();
  const add = (e: KnownModel) => {
    const had = byModel.get(e.model);
    byModel.set(e.model, had ? { ...e, ...had } : e);
  };
  fetched.forEach(add);
  for (const c of presetCatalogs) normaliseCatalog(Array.isArray(c) ? c : (c as { models?: unknown } | null)?.models).forEach(add);
  let catalogue: unknown = null;
  try {
    catalogue = catalogueText ? JSON.parse(catalogueText) : null;
  } catch {
    catalogue = null;
  }
  if (catalogue && typeof catalogue === "object") {
    for (const provider of Object.values(catalogue as Record<string, unknown>)) {
      const models = (provider as { models?: unknown } | null)?.models;
      if (!models || typeof models !== "object") continue;
      for (const [id, raw] of Object.entries(models as Record<string, unknown>)) {
        if (!raw || typeof raw !== "object") continue;
        const m = raw as { limit?: { context?: unknown }; reasoning?: unknown; modalities?: { input?: unknown } };
        const e: KnownModel = { model: id };
        if (typeof m.limit?.context === "number" && m.limit.context > 0) e.contextWindow = Math.trunc(m.limit.context);
        if (typeof m.reasoning === "boolean") e.reasoning = m.reasoning;
        const input = trimmedTexts(m.modalities?.input);
        if (input.length) e.inputModalities = input;
        add(e);
      }
    }
  }
  return [...byModel.values()];
}

/** The picker's badges of a model: its context window (as 128K / 1M), reasoning and image input. */
export function modelBadges(entry: KnownModel | undefined): { context?: string; reasoning: boolean; image: boolean } {
  const n = entry?.contextWindow ?? 0;
  const short = (v: number) => String(Math.round(v * 10) / 10);
  const context = n >= 1_000_000 ? `${short(n / 1_000_000)}M` : n >= 1000 ? `${short(n / 1000)}K` : n > 0 ? String(n) : undefined;
  return {
    ...(context ? { context } : {}),
    reasoning: entry?.reasoning ?? (entry?.reasoningLevels?.length ?? 0) > 0,
    image: entry?.inputModalities?.includes("image") ?? false,
  };
}
