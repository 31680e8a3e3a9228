// Claude Desktop providers: an Anthropic endpoint with a bearer token and a list of Claude
// model ids. Claude Desktop's gateway sends the ids as they are, so only Claude ids qualify.

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

/** An optional "anthropic/" and "claude-", a family and more after its hyphen; never the 1M variant. */
export function isClaudeDesktopModel(id: string): boolean {
  const lower = id.trim().toLowerCase();
  if (lower.includes("[1m]")) return false;
  return /^(anthropic\/)?claude-(sonnet|opus|haiku|fable)-.+$/.test(lower);
}

/** The unique trimmed non-empty lines of the model text, in order. */
export function claudeDesktopModelList(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const id = line.trim();
    if (id && !out.includes(id)) out.push(id);
  }
  return out;
}

/** The listed models Claude Desktop cannot take. */
export const nonClaudeModels = (text: string) => claudeDesktopModelList(text).filter((m) => !isClaudeDesktopModel(m));

export interface ClaudeDesktopFields {
  baseUrl: string;
  apiKey: string;
  models: string;
}

/** What the form shows of a stored configuration: endpoint, key and the model list one per line. */
export function readClaudeDesktop(settings: unknown, meta?: unknown): ClaudeDesktopFields {
  const cfg = isObj(settings) ? settings : {};
  const env = isObj(cfg.env) ? cfg.env : {};
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  let models: string[] = [];
  if (Array.isArray(cfg.models)) models = cfg.models.filter((m): m is string => typeof m === "string");
  else if (isObj(meta) && isObj(meta.claudeDesktopModelRoutes)) models = Object.keys(meta.claudeDesktopModelRoutes);
  return {
    baseUrl: str(env.ANTHROPIC_BASE_URL),
    apiKey: str(env.ANTHROPIC_AUTH_TOKEN) || str(env.ANTHROPIC_API_KEY),
    models: models.join("\n"),
  };
}

/**
 * The configuration saved: the stored env without the x-api-key variable (the gateway takes a
 * bearer token only) and with the endpoint and token, and the model list. Official providers
 * sign in through Claude Desktop itself and carry neither.
 */
export function claudeDesktopSettings(stored: unknown, fields: ClaudeDesktopFields, official: boolean, groupModels?: string[]): Obj {
  const cfg: Obj = isObj(stored) ? { ...stored } : {};
  if (official) {
    delete cfg.models;
    return { ...cfg, env: {} };
  }
  const env: Obj = isObj(cfg.env) ? { ...cfg.env } : {};
  delete env.ANTHROPIC_API_KEY;
  env.ANTHROPIC_BASE_URL = fields.baseUrl.trim();
  env.ANTHROPIC_AUTH_TOKEN = fields.apiKey.trim();
  return { ...cfg, env, models: groupModels ?? claudeDesktopModelList(fields.models) };
}

/** The meta fields a saved Claude Desktop provider carries: direct mode on the native format, no routes. */
export function claudeDesktopMeta(meta: Obj): Obj {
  return { ...meta, apiFormat: "anthropic", claudeDesktopMode: "direct", claudeDesktopModelRoutes: {} };
}

/** The model list of a managed group (read-only in the form), when the provider is one. */
export function groupModels(settings: unknown, meta: unknown): string[] | undefined {
  if (!isObj(meta) || meta.providerType !== "quvix_group") return undefined;
  const cfg = isObj(settings) ? settings : {};
  return Array.isArray(cfg.models) ? cfg.models.filter((m): m is string => typeof m === "string") : [];
}
