// The Hermes provider entry: connection, API mode, the model list (the first one is Hermes'
// default) and the delay between requests.
import { isObj, type Obj } from "./entryJson";

export const HERMES_MODES: readonly [string, string][] = [
  ["chat_completions", "OpenAI Chat Completions"],
  ["anthropic_messages", "Anthropic Messages"],
  ["codex_responses", "OpenAI Responses"],
  ["bedrock_converse", "AWS Bedrock Converse"],
];

export const hermesModels = (entry: Obj): Obj[] => (Array.isArray(entry.models) ? entry.models.filter(isObj) : []);

/** The entry as saved: the base URL trimmed without trailing slashes, an empty model list and an empty delay removed. */
export function hermesSaved(entry: Obj): Obj {
  const out: Obj = { ...entry };
  if (typeof out.base_url === "string") out.base_url = out.base_url.trim().replace(/\/+$/, "");
  if (Array.isArray(out.models) && out.models.length === 0) delete out.models;
  if (out.rate_limit_delay === "" || out.rate_limit_delay === null) delete out.rate_limit_delay;
  return out;
}
