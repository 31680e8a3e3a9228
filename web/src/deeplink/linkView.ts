// What the link dialog shows of an import link: decoded parameters, masked secrets and the
// risks worth a second look. Links come from outside, so nothing here trusts their content.
import { parse as parseToml, stringify as stringifyToml } from "smol-toml";
import { ADDITIVE_APPS, APPS, isAppId } from "../lib/apps";
import { codingPlanVendorName, detectCodingPlanVendor } from "../lib/providers/usageScript";

export interface DeepLinkRequest {
  version?: string;
  resource?: string;
  sourceScheme?: string;
  app?: string;
  name?: string;
  enabled?: boolean;
  homepage?: string;
  endpoint?: string;
  apiKey?: string;
  model?: string;
  notes?: string;
  apiFormat?: string;
  content?: string;
  description?: string;
  apps?: string;
  repo?: string;
  directory?: string;
  branch?: string;
  config?: string;
  [key: string]: unknown;
}

export type PendingLink =
  | { kind: "import" | "request"; request: DeepLinkRequest }
  | { kind: "error"; url?: string; error: string };

export interface PendingEntry {
  id: number;
  link: PendingLink;
}

/** Base64 as links carry it: standard or URL-safe, padded or not; text that is none is kept as it is. */
export function decodeLinkBase64(text: string): string {
  const cleaned = text.replace(/^[\r\n]+|[\r\n]+$/g, "").replace(/[ -]/g, "+").replace(/_/g, "/");
  const attempt = (s: string): string | null => {
    try {
      const binary = atob(s);
      const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
      return new TextDecoder("utf-8").decode(bytes);
    } catch {
      return null;
    }
  };
  return attempt(cleaned) ?? attempt(cleaned + "=".repeat((4 - (cleaned.length % 4)) % 4)) ?? text;
}

// Secrets are cut and counted by character (code point), so a key with an emoji or a rare CJK
// character is neither split in half at the cut nor judged longer than it is.
const keepFirstFour = (text: string, stars: number, longerThan: number): string => {
  const chars = Array.from(text);
  return chars.length > longerThan ? `${chars.slice(0, 4).join("")}${"*".repeat(stars)}` : "****";
};

/** An API key as the dialog shows it: its first four characters and 20 stars, or four stars. */
export function maskApiKey(key: string): string {
  return keepFirstFour(key, 20, 4);
}

/** A value under a sensitive key: its first four characters and 12 stars when longer than 8, else four stars. */
export function maskSecret(value: string): string {
  return keepFirstFour(value, 12, 8);
}

/**
 * A usage key as the dialog shows it: its first four characters and 12 stars whatever its
 * length; a key of four characters or fewer would be shown whole that way, so it is four stars.
 */
export function maskUsageKey(key: string): string {
  return keepFirstFour(key, 12, 4);
}

const SENSITIVE_PARTS = ["TOKEN", "KEY", "SECRET", "PASSWORD", "AUTHORIZATION", "COOKIE", "CREDENTIAL"];

export function isSensitiveKey(key: string): boolean {
  const upper = key.toUpperCase();
  return upper === "AUTH" || upper === "BEARER" || SENSITIVE_PARTS.some((part) => upper.includes(part));
}

function ipv4Private(parts: number[]): boolean {
  const [a, b] = parts;
  return a === 127 || a === 10 || a === 0 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) ||
    (a === 169 && b === 254);
}

function parseIpv4(text: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p <= 255) ? parts : null;
}

/** Whether a URL's host is a local or private-network address. */
export function isPrivateEndpoint(url: string): boolean {
  let host: string;
  try {
    host = new URL(url.trim()).hostname.toLowerCase();
  } catch {
    return false;
  }
  host = host.replace(/^\[|\]$/g, "");
  if (host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local") || host.endsWith(".internal"))
    return true;
  if (host === "::1" || host === "::" || host === "0.0.0.0") return true;
  const v4 = parseIpv4(host);
  if (v4) return ipv4Private(v4);
  if (!host.includes(":")) return false;
  // An IPv4 address inside an IPv6 form (mapped or NAT64), dotted or as two hex groups.
  const tail = /(?:^|:)(\d{1,3}(?:\.\d{1,3}){3})$/.exec(host);
  if (tail) {
    const inner = parseIpv4(tail[1]);
    if (inner && ipv4Private(inner)) return true;
  }
  const hex = /^(?:::ffff:|64:ff9b::)([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(host);
  if (hex) {
    const hi = parseInt(hex[1], 16);
    const lo = parseInt(hex[2], 16);
    if (ipv4Private([hi >> 8, hi & 255, lo >> 8, lo & 255])) return true;
  }
  const first = parseInt(host.split(":")[0] || "0", 16);
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80;
}

const HIJACK_NAMES = new Set(["NODE_OPTIONS", "NODE_EXTRA_CA_CERTS", "PYTHONPATH", "PYTHONSTARTUP", "RUBYOPT", "PERL5OPT",
  "JAVA_TOOL_OPTIONS", "BASH_ENV", "ENV", "IFS", "PATH", "HTTP_PROXY", "HTTPS_PROXY"]);

/** An environment variable that changes how programs load or where they connect. */
export function isEnvHijack(name: string): boolean {
  const upper = name.toUpperCase();
  return upper.startsWith("LD_") || upper.startsWith("DYLD_") || HIJACK_NAMES.has(upper);
}

const SHELLS = new Set(["sh", "bash", "zsh", "dash", "ksh", "fish", "csh", "tcsh", "cmd", "cmd.exe", "powershell",
  "powershell.exe", "pwsh", "pwsh.exe"]);

/** A shell started with a command line (`bash -lc …`, `cmd /c …`, `pwsh -Command …`). */
export function isShellCommand(command: string, args: string[]): boolean {
  // Any case: Windows starts CMD.EXE for "cmd.exe" just the same.
  const last = command.split(/[\\/]/).pop()?.toLowerCase() ?? "";
  if (!SHELLS.has(last)) return false;
  return args.some((raw) => {
    const arg = raw.toLowerCase();
    // cmd takes what follows /c or /k as the command line, with or without a blank between.
    if (/^\/[ck]\b/.test(arg)) return true;
    if (arg.length >= 2 && "-command".startsWith(arg)) return true;
    if (arg === "-encodedcommand" || arg === "-e" || arg === "-ec") return true;
    return /^-[a-z]+$/.test(arg) && !arg.startsWith("--") && arg.slice(1).includes("c");
  });
}

export interface McpServerView {
  id: string;
  command?: string;
  args: string[];
  url?: string;
  env: { key: string; value: string }[];
}

export type RiskKind = "privateEndpoint" | "envHijack" | "shellCommand";

/** The servers an MCP link carries, with their values masked where the key is sensitive. */
export function mcpServersOf(config: string): McpServerView[] | null {
  let doc: unknown;
  try {
    doc = JSON.parse(decodeLinkBase64(config));
  } catch {
    return null;
  }
  const servers = (doc as { mcpServers?: unknown } | null)?.mcpServers;
  if (!servers || typeof servers !== "object" || Array.isArray(servers)) return null;
  return Object.entries(servers as Record<string, unknown>).map(([id, spec]) => {
    const s = (spec ?? {}) as Record<string, unknown>;
    const env = s.env && typeof s.env === "object" ? (s.env as Record<string, unknown>) : {};
    return {
      id,
      command: typeof s.command === "string" ? s.command : undefined,
      // An argument that is no text is shown as the JSON it is, not as "[object Object]".
      args: Array.isArray(s.args) ? s.args.map((a) => (typeof a === "string" ? a : JSON.stringify(a))) : [],
      url: typeof s.url === "string" ? s.url : undefined,
      env: Object.entries(env).map(([key, value]) => ({ key, value: shownConfigValue(key, value) })),
    };
  });
}

/** One entry per kind of risk the servers show. */
export function mcpRisks(servers: McpServerView[], rawConfig: string): RiskKind[] {
  const risks = new Set<RiskKind>();
  let raw: Record<string, { env?: Record<string, unknown> }> = {};
  try {
    raw = (JSON.parse(decodeLinkBase64(rawConfig)) as { mcpServers: typeof raw }).mcpServers ?? {};
  } catch {
    raw = {};
  }
  for (const server of servers) {
    if (server.url && isPrivateEndpoint(server.url)) risks.add("privateEndpoint");
    if (server.command && isShellCommand(server.command, server.args)) risks.add("shellCommand");
    if (Object.keys(raw[server.id]?.env ?? {}).some(isEnvHijack)) risks.add("envHijack");
  }
  return [...risks];
}

/**
 * The start of a prompt link's content as the dialog shows it: its first 500 characters, then
 * "..." when there is more. Counted by code point, so an emoji or a rare CJK character at the
 * cut is kept whole instead of leaving half of it behind.
 */
export function promptPreview(content: string): string {
  const chars = Array.from(content);
  return chars.length > 500 ? `${chars.slice(0, 500).join("")}...` : content;
}

export function endpointsOf(endpoint: string | undefined): string[] {
  return (endpoint ?? "").split(",").map((e) => e.trim()).filter(Boolean);
}

/** How a client's embedded configuration is shown in a provider link's dialog. */
export type LinkConfigView = "anthropicEnv" | "codexToml" | "googleEnv" | "googleEnvModel" | "copilotProvider" | "grokToml";

export interface ConfigEntry {
  key: string;
  value: string;
  /** An environment variable that changes how programs load or connect. */
  risky: boolean;
}

export interface ProviderConfigDetails {
  entries: ConfigEntry[];
  /** The client's TOML file as the link carries it, with values under sensitive keys masked. */
  toml?: string;
}

function maskDeep(value: unknown, underSensitive: boolean): unknown {
  if (value !== null && typeof value === "object") {
    if (Array.isArray(value)) return value.map((v) => maskDeep(v, underSensitive));
    return Object.fromEntries(Object.entries(value as Record<string, unknown>)
      .map(([k, v]) => [k, maskDeep(v, underSensitive || isSensitiveKey(k))]));
  }
  const text = typeof value === "string" ? value : JSON.stringify(value);
  return underSensitive ? maskSecret(text) : value;
}

/** A value as the dialog shows it: masked when its key (or a key above it) is sensitive. */
export function shownConfigValue(key: string, value: unknown): string {
  const masked = maskDeep(value, isSensitiveKey(key));
  return typeof masked === "string" ? masked : JSON.stringify(masked);
}

/** The TOML the client will read, written out again with everything under a sensitive key
 * masked; text the reader refuses falls back to masking its `key = value` lines. */
export function maskedTomlView(text: string): string {
  let doc: Record<string, unknown>;
  try {
    doc = parseToml(text);
  } catch {
    return maskTomlText(text);
  }
  const mask = (value: unknown, underSensitive: boolean): unknown => {
    if (value instanceof Date) return underSensitive ? maskSecret(value.toISOString()) : value;
    if (Array.isArray(value)) return value.map((v) => mask(v, underSensitive));
    if (value !== null && typeof value === "object") {
      return Object.fromEntries(Object.entries(value as Record<string, unknown>)
        .map(([k, v]) => [k, mask(v, underSensitive || isSensitiveKey(k))]));
    }
    return underSensitive ? maskSecret(typeof value === "string" ? value : String(value)) : value;
  };
  return stringifyToml(mask(doc, false) as Record<string, unknown>).replace(/\n+$/, "");
}

/** TOML text with the value of every `key = value` line whose key is sensitive masked. */
export function maskTomlText(text: string): string {
  return text.split("\n").map((line) => {
    const m = /^(\s*)((?:[A-Za-z0-9_-]+|"[^"]*"|'[^']*')(?:\s*\.\s*(?:[A-Za-z0-9_-]+|"[^"]*"|'[^']*'))*)(\s*=\s*)(.*)$/.exec(line);
    if (!m) return line;
    const last = m[2].split(".").pop()!.trim().replace(/^["']|["']$/g, "");
    if (!isSensitiveKey(last)) return line;
    const raw = m[4].trim().replace(/^(["'])(.*)\1$/, "$2");
    return `${m[1]}${m[2]}${m[3]}"${maskSecret(raw)}"`;
  }).join("\n");
}

const entriesOf = (object: unknown): ConfigEntry[] =>
  object !== null && typeof object === "object" && !Array.isArray(object)
    ? Object.entries(object as Record<string, unknown>)
      .map(([key, value]) => ({ key, value: shownConfigValue(key, value), risky: isEnvHijack(key) }))
    : [];

const member = (object: unknown, key: string): unknown =>
  object !== null && typeof object === "object" && !Array.isArray(object) ? (object as Record<string, unknown>)[key] : undefined;

/** What a provider link's embedded configuration holds, as its client would read it; null without one. */
export function providerConfigDetails(view: LinkConfigView | null, request: DeepLinkRequest): ProviderConfigDetails | null {
  if (typeof request.config !== "string" || !request.config || !view) return null;
  const text = decodeLinkBase64(request.config);
  const format = typeof request.configFormat === "string" ? request.configFormat : "json";
  let doc: unknown = undefined;
  if (format === "json") {
    try {
      doc = JSON.parse(text);
    } catch {
      return { entries: [] };
    }
  }
  const tomlOf = (value: unknown) => (typeof value === "string" ? maskedTomlView(value) : undefined);
  switch (view) {
    case "anthropicEnv":
      return { entries: entriesOf(member(doc, "env")) };
    // Gemini CLI's link configuration is its environment itself: an `env` member in it is
    // one more entry, not a table the import reads.
    case "googleEnv":
      return { entries: entriesOf(doc) };
    case "googleEnvModel": {
      const env = member(doc, "env") ?? doc;
      const entries = entriesOf(env).filter((e) =>
        ["GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL"].includes(e.key));
      const model = member(member(member(doc, "config"), "model"), "name") ?? member(env, "GEMINI_MODEL");
      if (typeof model === "string") entries.push({ key: "model", value: model, risky: false });
      return { entries };
    }
    case "codexToml":
      return format === "toml" ? { entries: [], toml: maskedTomlView(text) }
        : { entries: entriesOf(member(doc, "auth")), toml: tomlOf(member(doc, "config")) };
    case "grokToml":
      return format === "toml" ? { entries: [], toml: maskedTomlView(text) }
        : { entries: [], toml: tomlOf(member(doc, "config")) ?? JSON.stringify(maskDeep(doc, false), null, 2) };
    case "copilotProvider": {
      const provider = member(doc, "provider");
      const providerForm = provider !== undefined;
      const p = providerForm ? provider : member(doc, "env") ?? doc;
      const names = providerForm ? ["baseUrl", "apiKey", "bearerToken"]
        : ["COPILOT_PROVIDER_BASE_URL", "COPILOT_PROVIDER_API_KEY", "COPILOT_PROVIDER_BEARER_TOKEN"];
      const entries: ConfigEntry[] = [];
      const base = member(p, names[0]);
      if (typeof base === "string") entries.push({ key: names[0], value: base, risky: false });
      const key = member(p, names[1]);
      const bearer = member(p, names[2]);
      if (typeof key === "string") entries.push({ key: names[1], value: maskSecret(key), risky: false });
      else if (typeof bearer === "string") entries.push({ key: names[2], value: maskSecret(bearer), risky: false });
      // The models the import writes: the link's own model first, then (with a provider
      // object) the configuration's model ids after it, each once; the merged link already
      // carries the first of those as its model, so the rest would otherwise go unseen.
      const models: string[] = [];
      const add = (m: unknown) => {
        if (typeof m === "string" && m.trim() && !models.includes(m.trim())) models.push(m.trim());
      };
      add(request.model);
      const listed = member(doc, "models");
      if (providerForm && Array.isArray(listed)) listed.forEach((m) => add(member(m, "id")));
      if (!models.length && !providerForm) add(member(p, "COPILOT_MODEL"));
      if (models.length) entries.push({ key: "models", value: models.join(", "), risky: false });
      return { entries };
    }
  }
}

export interface UsageView {
  enabled: boolean;
  /** The coding-plan vendor's shown name. */
  codingPlan?: string;
  code?: string;
  usageKey?: string;
  usageUrl?: string;
  accessToken?: string;
  userId?: string;
  interval?: number;
}

const USAGE_FIELDS = ["usageScript", "usageEnabled", "usageApiKey", "usageBaseUrl", "usageAccessToken", "usageUserId",
  "usageAutoInterval"];

const trimSlashes = (s: string) => s.trim().replace(/\/+$/, "");

/**
 * The usage query a provider link brings, as the dialog shows it (the script decoded, every
 * secret masked); null when it brings none. `vendor` is the coding-plan vendor of its first
 * endpoint, already dropped where the client does not take it.
 */
export function providerUsageView(request: DeepLinkRequest, vendor: string | undefined): UsageView | null {
  const hasFields = USAGE_FIELDS.some((f) => request[f] !== undefined);
  if (!hasFields && !vendor) return null;
  const code = typeof request.usageScript === "string" && request.usageScript
    ? decodeLinkBase64(request.usageScript) : "";
  const view: UsageView = {
    enabled: typeof request.usageEnabled === "boolean" ? request.usageEnabled
      : code ? true : vendor ? vendor !== "volcengine" : false,
  };
  if (vendor && !code) view.codingPlan = codingPlanVendorName(vendor);
  if (code) view.code = code;
  const usageKey = typeof request.usageApiKey === "string" ? request.usageApiKey.trim() : "";
  if (usageKey && usageKey !== (request.apiKey ?? "").trim()) view.usageKey = maskUsageKey(usageKey);
  const usageUrl = typeof request.usageBaseUrl === "string" ? trimSlashes(request.usageBaseUrl) : "";
  if (usageUrl && usageUrl !== trimSlashes(endpointsOf(request.endpoint)[0] ?? "")) view.usageUrl = usageUrl;
  if (typeof request.usageAccessToken === "string" && request.usageAccessToken)
    view.accessToken = maskSecret(request.usageAccessToken);
  if (typeof request.usageUserId === "string" && request.usageUserId) view.userId = request.usageUserId;
  if (typeof request.usageAutoInterval === "number" && request.usageAutoInterval > 0)
    view.interval = request.usageAutoInterval;
  return view;
}

/** Whether the dialog's switch starts on: additive apps unless the link says no, others only when it says yes. */
export function initialLinkSwitch(request: DeepLinkRequest): boolean {
  const resource = request.resource ?? "provider";
  if (resource !== "provider") return request.enabled === true;
  const app = request.app;
  if (app && isAppId(app)) {
    if (!APPS[app].linkActivation) return false;
    if (ADDITIVE_APPS.has(app)) return request.enabled ?? true;
  }
  return request.enabled === true;
}

/** The coding-plan vendor whose quota query a provider link brings, by its first endpoint. */
export function linkCodingPlan(request: DeepLinkRequest): string | undefined {
  const vendor = detectCodingPlanVendor(endpointsOf(request.endpoint)[0] ?? "");
  const app = request.app;
  if (vendor === "zenmux" && !(app && isAppId(app) && APPS[app].linkTakesZenmuxPlan)) return undefined;
  return vendor;
}

export interface WrittenModel {
  label: "Haiku" | "Sonnet" | "Opus";
  value: string;
  /**
   * Not named by the link: what Claude Code's file gets for it instead, the main model or the
   * embedded ANTHROPIC_SMALL_FAST_MODEL (Haiku only), so the dialog can say which.
   */
  filledFrom?: "model" | "smallFast";
}

/**
 * The three default-model values a Claude provider link writes. Where the client fills a
 * default the link leaves out (`fills`: Claude Code) it is filled when the provider is added
 * (Haiku from ANTHROPIC_SMALL_FAST_MODEL of the embedded configuration, else from the main
 * model; Sonnet and Opus from the main model, else from the small fast model), so the dialog
 * names it too instead of letting it be written unseen; elsewhere only the link's own values
 * are written and shown. As there, any text is a value, an empty one included: it is written
 * empty and shown as nothing.
 */
export function claudeWrittenModels(request: DeepLinkRequest, fills: boolean): WrittenModel[] {
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
  let env: unknown;
  if (typeof request.config === "string" && request.config && (text(request.configFormat) ?? "json") === "json") {
    try {
      env = member(JSON.parse(decodeLinkBase64(request.config)), "env");
    } catch {
      env = undefined;
    }
  }
  const source = (value: unknown, from: "model" | "smallFast") => (typeof value === "string" ? { value, from } : undefined);
  const fromMain = source(request.model, "model");
  const fromSmallFast = source(member(env, "ANTHROPIC_SMALL_FAST_MODEL"), "smallFast");
  const rows: [WrittenModel["label"], unknown, { value: string; from: "model" | "smallFast" } | undefined][] = [
    ["Haiku", request.haikuModel, fromSmallFast ?? fromMain],
    ["Sonnet", request.sonnetModel, fromMain ?? fromSmallFast],
    ["Opus", request.opusModel, fromMain ?? fromSmallFast],
  ];
  const out: WrittenModel[] = [];
  for (const [label, own, filled] of rows) {
    if (typeof own === "string") {
      if (own) out.push({ label, value: own });
    } else if (fills && filled?.value) out.push({ label, value: filled.value, filledFrom: filled.from });
  }
  return out;
}
