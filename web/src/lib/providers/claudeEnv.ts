// The Claude form's model roles and switches, read from and written into the provider's
// settings text (mostly its `env`).
import { parseObject } from "./form";

export type Role = "sonnet" | "opus" | "fable" | "haiku" | "subagent";

export const ROLES: { role: Role; model: string; display: string | null }[] = [
  { role: "sonnet", model: "ANTHROPIC_DEFAULT_SONNET_MODEL", display: "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME" },
  { role: "opus", model: "ANTHROPIC_DEFAULT_OPUS_MODEL", display: "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME" },
  { role: "fable", model: "ANTHROPIC_DEFAULT_FABLE_MODEL", display: "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME" },
  { role: "haiku", model: "ANTHROPIC_DEFAULT_HAIKU_MODEL", display: "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME" },
  { role: "subagent", model: "CLAUDE_CODE_SUBAGENT_MODEL", display: null },
];
const FALLBACK = "ANTHROPIC_MODEL";
const SMALL_FAST = "ANTHROPIC_SMALL_FAST_MODEL";

type Cfg = Record<string, unknown>;
type Env = Record<string, unknown>;

function load(text: string): { cfg: Cfg; env: Env } | null {
  const r = parseObject(text, true);
  if (!("value" in r)) return null;
  const env = r.value.env;
  return { cfg: r.value, env: typeof env === "object" && env !== null && !Array.isArray(env) ? { ...(env as Env) } : {} };
}

function store(cfg: Cfg, env: Env): string {
  const next = { ...cfg };
  if (Object.keys(env).length) next.env = env;
  else delete next.env;
  return JSON.stringify(next, null, 2);
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const first = (...v: unknown[]) => v.map(str).find((s) => s !== "") ?? "";

/** A model name without a trailing "[1m]" (any case, trailing blanks ignored). */
export function bareModel(model: string): string {
  return model.trimEnd().replace(/\[1m\]$/i, "");
}

export function isOneM(model: string): boolean {
  return /\[1m\]$/i.test(model.trimEnd());
}

export function roleModel(text: string, role: Role): string {
  const env = load(text)?.env ?? {};
  switch (role) {
    case "haiku": return first(env.ANTHROPIC_DEFAULT_HAIKU_MODEL, env[SMALL_FAST], env[FALLBACK]);
    case "sonnet": return first(env.ANTHROPIC_DEFAULT_SONNET_MODEL, env[FALLBACK], env[SMALL_FAST]);
    case "opus": return first(env.ANTHROPIC_DEFAULT_OPUS_MODEL, env[FALLBACK], env[SMALL_FAST]);
    case "fable": return first(env.ANTHROPIC_DEFAULT_FABLE_MODEL, roleModel(text, "opus"));
    case "subagent": return str(env.CLAUDE_CODE_SUBAGENT_MODEL);
  }
}

export function roleDisplay(text: string, role: Role): string {
  const def = ROLES.find((r) => r.role === role)!;
  if (!def.display) return "";
  return first(load(text)?.env[def.display], bareModel(roleModel(text, role)));
}

export const fallbackModel = (text: string) => str(load(text)?.env[FALLBACK]);

/** Writes a role's model (trimmed; empty removes); the display name follows when it was empty or the old bare model. */
export function setRoleModel(text: string, role: Role, value: string): string {
  const loaded = load(text);
  if (!loaded) return text;
  const { cfg, env } = loaded;
  const def = ROLES.find((r) => r.role === role)!;
  const oldBare = bareModel(roleModel(text, role));
  const v = value.trim();
  if (v) env[def.model] = v;
  else delete env[def.model];
  delete env[SMALL_FAST];
  if (def.display) {
    const shown = str(env[def.display]);
    if (shown === "" || shown === oldBare) {
      if (v && bareModel(v)) env[def.display] = bareModel(v);
      else delete env[def.display];
    }
  }
  return store(cfg, env);
}

/** Writes a role's display name as typed (the field shows what is stored: a trim would eat each space typed); a blank one removes it. */
export function setRoleDisplay(text: string, role: Role, value: string): string {
  const loaded = load(text);
  const def = ROLES.find((r) => r.role === role)!;
  if (!loaded || !def.display) return text;
  if (value.trim()) loaded.env[def.display] = value;
  else delete loaded.env[def.display];
  return store(loaded.cfg, loaded.env);
}

export function setFallbackModel(text: string, value: string): string {
  const loaded = load(text);
  if (!loaded) return text;
  if (value.trim()) loaded.env[FALLBACK] = value.trim();
  else delete loaded.env[FALLBACK];
  delete loaded.env[SMALL_FAST];
  return store(loaded.cfg, loaded.env);
}

/** Ticks or unticks a role's one-million-token declaration; the display name stays bare. */
export function setRoleOneM(text: string, role: Role, on: boolean): string {
  const model = roleModel(text, role);
  const bare = bareModel(model);
  if (!bare) return text;
  const next = setRoleModel(text, role, on ? `${bare}[1M]` : bare);
  const def = ROLES.find((r) => r.role === role)!;
  return def.display ? setRoleDisplay(next, role, roleDisplay(text, role) || bare) : next;
}

/** The first non-empty of the roles and the fallback, written to every role; null when there is none. */
export function quickSetModels(text: string): string | null {
  const source = [...ROLES.map((r) => roleModel(text, r.role)), fallbackModel(text)].find((m) => m.trim() !== "");
  if (!source) return null;
  let out = text;
  for (const r of ROLES) {
    out = setRoleModel(out, r.role, source);
    if (r.display) out = setRoleDisplay(out, r.role, bareModel(source));
  }
  return out;
}

export type ClaudeSwitch = "hideAttribution" | "enableToolSearch" | "disableAutoUpgrade" | "disableArtifact" | "disableAutoModeServer";

const ENV_SWITCHES: Record<Exclude<ClaudeSwitch, "hideAttribution">, { key: string; on: string; alsoOn?: string }> = {
  enableToolSearch: { key: "ENABLE_TOOL_SEARCH", on: "true", alsoOn: "1" },
  disableAutoUpgrade: { key: "DISABLE_AUTOUPDATER", on: "1" },
  disableArtifact: { key: "CLAUDE_CODE_DISABLE_ARTIFACT", on: "1" },
  disableAutoModeServer: { key: "CLAUDE_CODE_AUTO_MODE_SERVER", on: "0" },
};

export const CLAUDE_SWITCHES: ClaudeSwitch[] = ["hideAttribution", "enableToolSearch", "disableAutoUpgrade", "disableArtifact", "disableAutoModeServer"];

export function switchOn(text: string, which: ClaudeSwitch): boolean {
  const loaded = load(text);
  if (!loaded) return false;
  if (which === "hideAttribution") {
    const a = loaded.cfg.attribution as Record<string, unknown> | undefined;
    return !!a && a.commit === "" && a.pr === "" && a.sessionUrl === false;
  }
  const s = ENV_SWITCHES[which];
  const v = loaded.env[s.key];
  return v === s.on || (s.alsoOn !== undefined && v === s.alsoOn);
}

export function setSwitch(text: string, which: ClaudeSwitch, on: boolean): string {
  const loaded = load(text);
  if (!loaded) return text;
  const { cfg, env } = loaded;
  if (which === "hideAttribution") {
    const next = { ...cfg };
    if (on) next.attribution = { commit: "", pr: "", sessionUrl: false };
    else delete next.attribution;
    return store(next, env);
  }
  const s = ENV_SWITCHES[which];
  if (on) env[s.key] = s.on;
  else delete env[s.key];
  return store(cfg, env);
}
