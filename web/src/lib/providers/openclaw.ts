// The OpenClaw provider entry: connection, protocol, a model list with prices, and the
// switch that sends a browser user agent.
import { isObj, setAt, type Obj } from "./entryJson";
import type { ModelFacts } from "./opencode";

export const OPENCLAW_PROTOCOLS: readonly [string, string][] = [
  ["openai-completions", "OpenAI Completions"],
  ["openai-responses", "OpenAI Responses"],
  ["anthropic-messages", "Anthropic Messages"],
  ["google-generative-ai", "Google Generative AI"],
  ["bedrock-converse-stream", "AWS Bedrock"],
];

export const BROWSER_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:148.0) Gecko/20100101 Firefox/148.0";

export function userAgentOn(entry: Obj): boolean {
  return isObj(entry.headers) && Object.keys(entry.headers).some((k) => k.toLowerCase() === "user-agent");
}

/** On: any user-agent header (any case) is replaced by the browser one; off: removed. Empty headers go away. */
export function setUserAgent(entry: Obj, on: boolean): Obj {
  const headers: Obj = {};
  for (const [k, v] of Object.entries(isObj(entry.headers) ? entry.headers : {})) if (k.toLowerCase() !== "user-agent") headers[k] = v;
  if (on) headers["User-Agent"] = BROWSER_USER_AGENT;
  return setAt(entry, ["headers"], Object.keys(headers).length ? headers : undefined);
}

export const openClawModels = (entry: Obj): Obj[] => (Array.isArray(entry.models) ? entry.models.filter(isObj) : []);

export function addOpenClawModel(entry: Obj): Obj {
  return { ...entry, models: [...openClawModels(entry), { id: "", name: "", input: ["text"] }] };
}

export function setOpenClawModel(entry: Obj, index: number, model: Obj | null): Obj {
  const models = openClawModels(entry).slice();
  if (model === null) models.splice(index, 1);
  else models[index] = model;
  return { ...entry, models };
}

/**
 * A model row after its id was typed or picked: what is known of the model fills the fields the
 * row leaves empty (context window, reasoning, image input); what the row holds stays.
 */
export function fillOpenClawModel(model: Obj, facts: ModelFacts | undefined): Obj {
  if (!facts) return model;
  const out: Obj = { ...model };
  if (typeof out.contextWindow !== "number" && facts.context) out.contextWindow = facts.context;
  if (out.reasoning === undefined && facts.reasoning) out.reasoning = true;
  const input = Array.isArray(out.input) ? (out.input as unknown[]) : [];
  if (facts.image && !input.includes("image")) out.input = [...(input.length ? input : ["text"]), "image"];
  return out;
}
