// Gemini CLI and Antigravity keep an `env` (edited as .env text) beside a `config` object
// (Gemini CLI's settings.json, Antigravity's settings).
import { APPS, isAppId } from "../apps";
import type { Check } from "./formValues";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

/** The variables written first, in this order, when they hold a non-empty text. */
const LEADING = ["GOOGLE_GEMINI_BASE_URL", "GEMINI_API_KEY", "GEMINI_MODEL"];

/**
 * .env text: "KEY=VALUE" lines split at the first "=" (not at position 0), key and value
 * trimmed; blank lines, "#" comments and lines without a usable "=" are ignored.
 */
export function parseEnvText(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const eq = raw.indexOf("=");
    if (eq <= 0 || raw.slice(0, eq).trim() === "") continue;
    out[raw.slice(0, eq).trim()] = raw.slice(eq + 1).trim();
  }
  return out;
}

/** The text variables with the three leading ones first (when non-empty), then the others in their order. */
export function orderEnv(env: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObj(env)) return out;
  for (const k of LEADING) if (typeof env[k] === "string" && env[k] !== "") out[k] = env[k] as string;
  for (const [k, v] of Object.entries(env)) if (!LEADING.includes(k) && typeof v === "string") out[k] = v;
  return out;
}

/** The env as .env text, in the written order. */
export const envToText = (env: unknown) => Object.entries(orderEnv(env)).map(([k, v]) => `${k}=${v}`).join("\n");

/** The settings editor's text: blank is an empty object; otherwise it must be a JSON object. */
export function parseGeminiConfig(text: string): { value: Obj } | { error: Check } {
  if (text.trim() === "") return { value: {} };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { error: { key: "geminiConfig.invalidJson" } };
  }
  return isObj(v) ? { value: v } : { error: { key: "geminiConfig.mustBeObject" } };
}

export interface GeminiParts {
  env: Record<string, string>;
  config: Obj;
}

export function readGemini(text: string): GeminiParts {
  let v: unknown = {};
  try {
    v = JSON.parse(text);
  } catch {
    // Unreadable text edits as empty; the editors say what is wrong.
  }
  const cfg = isObj(v) ? v : {};
  const env: Record<string, string> = {};
  if (isObj(cfg.env)) for (const [k, x] of Object.entries(cfg.env)) if (typeof x === "string") env[k] = x;
  return { env, config: isObj(cfg.config) ? cfg.config : {} };
}

export const writeGemini = (p: GeminiParts) => JSON.stringify({ env: p.env, config: p.config }, null, 2);

/** The model shown: for Antigravity the settings' `model.name` comes first. */
export function geminiModel(app: string, p: GeminiParts): string {
  const model = p.config.model;
  if (isAppId(app) && APPS[app].modelInSettings && isObj(model) && typeof model.name === "string" && model.name) return model.name;
  return p.env.GEMINI_MODEL ?? "";
}

/** Sets the model: `GEMINI_MODEL`, and for Antigravity also `model.name` of the settings. */
export function setGeminiModel(app: string, p: GeminiParts, model: string): GeminiParts {
  const env = { ...p.env, GEMINI_MODEL: model };
  if (!isAppId(app) || !APPS[app].modelInSettings) return { ...p, env };
  const prev = isObj(p.config.model) ? p.config.model : {};
  return { env, config: { ...p.config, model: { ...prev, name: model } } };
}

/** The endpoint as stored: trimmed, without trailing slashes. */
export const cleanEndpoint = (url: string) => url.trim().replace(/\/+$/, "");

/** The names of which Gemini CLI's writer needs one among the env's texts, be it empty. */
const KEY_NAMES = ["GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI"];

/**
 * The configuration saved: the key trimmed, the endpoint cleaned, the leading variables first, the
 * settings always an object. With `keepKeyField` (a Gemini CLI provider that is not official) an
 * env that names no key gets an empty `GEMINI_API_KEY`: the writer refuses an env without a key
 * name, and a provider saved without a key after the warning must still be written.
 */
export function geminiSubmitted(text: string, keepKeyField = false): { env: Record<string, string>; config: Obj } {
  const { env, config } = readGemini(text);
  const cleaned: Record<string, string> = { ...env };
  if (cleaned.GEMINI_API_KEY !== undefined) cleaned.GEMINI_API_KEY = cleaned.GEMINI_API_KEY.trim();
  if (cleaned.GOOGLE_GEMINI_BASE_URL !== undefined) cleaned.GOOGLE_GEMINI_BASE_URL = cleanEndpoint(cleaned.GOOGLE_GEMINI_BASE_URL);
  const ordered = orderEnv(cleaned);
  const names = Object.keys(ordered);
  if (!keepKeyField || names.length === 0 || names.some((k) => KEY_NAMES.includes(k))) return { env: ordered, config };
  const { GOOGLE_GEMINI_BASE_URL: url, ...rest } = ordered;
  return { env: { ...(url !== undefined ? { GOOGLE_GEMINI_BASE_URL: url } : {}), GEMINI_API_KEY: "", ...rest }, config };
}
