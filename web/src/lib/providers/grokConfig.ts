// Grok Build keeps its configuration as TOML text: a `models` table whose `default` names a
// `model.<name>` table holding the upstream model, endpoint, display name, back end, context
// window and key. The form checks that text before anything is saved.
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

/** What is wrong with a Grok Build configuration text; null when it is complete. */
export function grokConfigError(text: string): string | null {
  if (text.trim() === "") return "config.toml must not be empty";
  const parseError = tomlError(text);
  if (parseError !== null) return parseError || "Invalid TOML";
  const found = defaultTable(text);
  if (!found) return "Missing [models] default model table";
  for (const field of ["model", "base_url", "name", "api_backend"]) {
    const v = found.table[field];
    if (typeof v !== "string" || v.trim() === "") return `Missing ${field}`;
  }
  const key = found.table.api_key;
  const env = found.table.env_key;
  if (!(typeof key === "string" && key.trim()) && !(typeof env === "string" && env.trim())) return "Missing api_key or env_key";
  const cw = found.table.context_window;
  if (cw !== undefined && !(typeof cw === "number" && Number.isInteger(cw) && cw > 0)) return "context_window must be a positive integer";
  return null;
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
