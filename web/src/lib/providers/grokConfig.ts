// Grok Build keeps its configuration as TOML text: a `models` table whose `default` names a
// `model.<name>` table holding the upstream model, endpoint, display name, back end, context
// window and key. The form checks that text before anything is saved.
import i18next from "i18next";
import { parse } from "smol-toml";
import { canonicalName, parseToml, quote, setTableKey, tomlError } from "./codexToml";

export const DEFAULT_GROK_MODEL = "grok-4.7";

export function defaultGrokConfig(model = DEFAULT_GROK_MODEL): string {
  return [
    "[models]",
    `default = ${quote(model)}`,
    "",
    `[model.${canonicalName(quote(model))}]`,
    `model = ${quote(model)}`,
    'base_url = ""',
    'name = ""',
    'api_backend = "responses"',
    "context_window = 500000",
    'api_key = ""',
  ].join("\n");
}

type Table = Record<string, unknown>;

function defaultTable(text: string): { name: string; table: Table } | null {
  const parsed = parseToml(text);
  const models = parsed?.models as Table | undefined;
  const name = typeof models?.default === "string" ? models.default : "";
  const table = (parsed?.model as Table | undefined)?.[name];
  return name && table && typeof table === "object" ? { name, table: table as Table } : null;
}

/** What is wrong with a Grok Build configuration text: a text key and its values, or null. */
export interface GrokConfigProblem {
  key: string;
  params: Record<string, string>;
  /** The same in English, as the file's own reader would put it. */
  english: string;
}

const problem = (key: string, english: string, params: Record<string, string> = {}): GrokConfigProblem =>
  ({ key: `grokBuild.tomlProblem.${key}`, params, english });

export function grokConfigProblem(text: string): GrokConfigProblem | null {
  if (text.trim() === "") return problem("empty", "config.toml must not be empty");
  const parseError = tomlError(text);
  // The parser's own message stays as it is: it quotes the text's line and column.
  if (parseError !== null) return parseError ? problem("parse", parseError, { error: parseError }) : problem("invalid", "Invalid TOML");
  const found = defaultTable(text);
  if (!found) return problem("noDefault", "Missing [models] default model table");
  for (const field of ["model", "base_url", "name", "api_backend"]) {
    const v = found.table[field];
    if (typeof v !== "string" || v.trim() === "") return problem("missingField", `Missing ${field}`, { field });
  }
  const key = found.table.api_key;
  const env = found.table.env_key;
  if (!(typeof key === "string" && key.trim()) && !(typeof env === "string" && env.trim())) {
    return problem("noCredential", "Missing api_key or env_key");
  }
  if (!contextWindowValid(text, found.name)) return problem("contextWindow", "context_window must be a positive integer");
  return null;
}

/**
 * Whether the default model's `context_window` is absent or a positive TOML integer. Read with
 * integers kept apart from floats: a float such as 500000.0 reads as the same number, yet Grok
 * Build refuses it as no integer.
 */
function contextWindowValid(text: string, model: string): boolean {
  let tables: unknown;
  try {
    tables = (parse(text, { integersAsBigInt: true }) as Table).model;
  } catch {
    return false;
  }
  const cw = ((tables as Table | undefined)?.[model] as Table | undefined)?.context_window;
  return cw === undefined || (typeof cw === "bigint" && cw > 0n);
}

/** The problem in the interface's language (English before the texts are loaded). */
export function grokProblemText(p: GrokConfigProblem): string {
  return i18next.isInitialized ? i18next.t(p.key, p.params) : p.english;
}


export type GrokField = "base_url" | "api_key" | "name" | "model";

export function readGrokField(text: string, field: GrokField): string {
  const v = defaultTable(text)?.table[field];
  return typeof v === "string" ? v : "";
}

/** Writes one field of the default model's table (an empty key is removed); other lines stay. */
export function setGrokField(text: string, field: GrokField, value: string): string {
  const found = defaultTable(text);
  if (!found) return text;
  const table = `model.${canonicalName(quote(found.name))}`;
  const v = field === "api_key" && value.trim() === "" ? null : quote(value.trim());
  return setTableKey(text, table, field, v);
}
