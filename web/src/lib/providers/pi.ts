// The provider entry of Pi and Oh My Pi: connection, compatibility options, model list (Pi with
// a thinking-level map, Oh My Pi with model discovery) and the checks before saving.
import { APPS } from "../apps";
import { isObj, type Obj } from "./entryJson";

export const PI_LEVELS = ["off", "minimal", "low", "medium", "high", "xhigh", "max"] as const;

export const OMP_DISCOVERY = ["openai-models-list", "proxy", "ollama", "llama.cpp", "lm-studio", "litellm", "apple-foundation-models"];

export const piModels = (entry: Obj): Obj[] => (Array.isArray(entry.models) ? entry.models.filter(isObj) : []);

/** A thinking-level map must name only Pi's levels, each with text (an upstream value) or null (unavailable). */
export function thinkingMapValid(map: unknown): boolean {
  if (map === undefined) return true;
  if (!isObj(map)) return false;
  return Object.entries(map).every(([k, v]) => (PI_LEVELS as readonly string[]).includes(k) && (v === null || (typeof v === "string" && v.trim() !== "")));
}

const httpUrl = (s: string) => {
  try {
    const u = new URL(s);
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
};

const positive = (v: unknown) => v === undefined || (typeof v === "number" && Number.isFinite(v) && v > 0);

export interface PiCheckContext {
  app: "pi" | "omp";
  name: string;
  key: string;
  adding: boolean;
  otherIds: readonly string[];
  /** Adding from a preset that needs a key. */
  credentialRequired?: boolean;
}

/** The first check an entry fails on save, or null. */
export function piCheck(entry: Obj, c: PiCheckContext): { key: string } | null {
  if (c.adding) {
    if (!c.key.trim()) return { key: "pi.form.providerKeyRequired" };
    if (c.otherIds.includes(c.key.trim())) return { key: "pi.form.providerKeyDuplicate" };
  }
  if (!c.name.trim()) return { key: "pi.form.nameRequired" };
  const apiKey = typeof entry.apiKey === "string" ? entry.apiKey.trim() : "";
  if (c.credentialRequired && !apiKey) return { key: "pi.form.credentialRequired" };
  const baseUrl = typeof entry.baseUrl === "string" ? entry.baseUrl.trim() : "";
  if (baseUrl && !httpUrl(baseUrl)) return { key: "pi.form.absoluteHttpUrlRequired" };
  const models = piModels(entry);
  if (models.length === 0) return { key: "pi.form.modelRequired" };
  const seen = new Set<string>();
  for (const m of models) {
    const id = typeof m.id === "string" ? m.id.trim() : "";
    if (!id) return { key: "pi.form.modelIdRequired" };
    if (typeof m.name !== "string" || !m.name.trim()) return { key: "pi.form.modelNameRequired" };
    if (seen.has(id)) return { key: "pi.form.duplicateModel" };
    seen.add(id);
    if (!positive(m.contextWindow) || !positive(m.maxTokens)) return { key: "pi.form.positiveNumberRequired" };
    const ownUrl = typeof m.baseUrl === "string" ? m.baseUrl.trim() : "";
    if (ownUrl && !httpUrl(ownUrl)) return { key: "pi.form.absoluteHttpUrlRequired" };
    if (!(typeof m.api === "string" && m.api) && !(typeof entry.api === "string" && entry.api)) return { key: "pi.form.effectiveApiRequired" };
    if (!ownUrl && !baseUrl) return { key: "pi.form.effectiveBaseUrlRequired" };
    if (APPS[c.app].thinkingLevels && !thinkingMapValid(m.thinkingLevelMap)) return { key: "pi.form.thinkingLevelMapInvalid" };
  }
  return null;
}
