// The editor's text inputs without the editor: the templates, the paste box that recognises
// the configuration shapes clients use, and the JSON mode with its masked secret values.
import { parse as parseToml } from "smol-toml";
import type { McpServer, McpSpec, Pair, SpecForm } from "./logic";
import { formFromSpec, specFromForm } from "./logic";

export interface McpTemplate {
  id: string;
  name: string;
  tags: string[];
  definition: McpSpec;
  homepage: string;
  docs: string;
}

const REFERENCE_SERVERS = "https://github.com/modelcontextprotocol/servers";
const npx = (pkg: string): McpSpec => ({ type: "stdio", command: "npx", args: ["-y", pkg] });

export const MCP_TEMPLATES: readonly McpTemplate[] = [
  { id: "fetch", name: "mcp-server-fetch", tags: ["web"], definition: { type: "stdio", command: "uvx", args: ["mcp-server-fetch"] },
    homepage: REFERENCE_SERVERS, docs: `${REFERENCE_SERVERS}/tree/main/src/fetch` },
  { id: "time", name: "mcp-server-time", tags: ["time"], definition: { type: "stdio", command: "uvx", args: ["mcp-server-time"] },
    homepage: REFERENCE_SERVERS, docs: `${REFERENCE_SERVERS}/tree/main/src/time` },
  { id: "memory", name: "@modelcontextprotocol/server-memory", tags: ["memory"], definition: npx("@modelcontextprotocol/server-memory"),
    homepage: REFERENCE_SERVERS, docs: `${REFERENCE_SERVERS}/tree/main/src/memory` },
  { id: "sequential-thinking", name: "@modelcontextprotocol/server-sequential-thinking", tags: ["reasoning"],
    definition: npx("@modelcontextprotocol/server-sequential-thinking"),
    homepage: REFERENCE_SERVERS, docs: `${REFERENCE_SERVERS}/tree/main/src/sequentialthinking` },
  { id: "context7", name: "@upstash/context7-mcp", tags: ["docs"], definition: npx("@upstash/context7-mcp"),
    homepage: "https://context7.com", docs: "https://github.com/upstash/context7#readme" },
];

/** A template's server definition for this platform: on Windows `npx` runs through `cmd /c`. */
export function templateServer(template: McpTemplate, windows: boolean): McpSpec {
  const def = structuredClone(template.definition);
  if (windows && def.command === "npx") {
    def.command = "cmd";
    def.args = ["/c", "npx", ...((def.args as string[]) ?? [])];
  }
  return def;
}

/** `base` itself when free, else `base-1`, `base-2`, … */
export function uniqueName(base: string, taken: readonly string[]): string {
  if (!taken.includes(base)) return base;
  for (let n = 1; ; n++) if (!taken.includes(`${base}-${n}`)) return `${base}-${n}`;
}

/** The server's docs link: its own docs, its template's, its homepage, its template's. */
export function docsLinkOf(server: Pick<McpServer, "id" | "docs" | "homepage">): string | null {
  const template = MCP_TEMPLATES.find((t) => t.id === server.id);
  return server.docs || template?.docs || server.homepage || template?.homepage || null;
}

/** Tags from one text: split on ASCII or full-width commas, trimmed, empty ones dropped. */
export function splitTags(text: string): string[] {
  return text.split(/[,，]/).map((t) => t.trim()).filter((t) => t !== "");
}

// ---- the paste box ---------------------------------------------------------------------------

export type PasteFormat = "mcpServers" | "opencode" | "codex" | "codexToml" | "single" | "named";
export interface PastedServer {
  name: string | null;
  definition: McpSpec;
}
export interface PasteResult {
  format: PasteFormat;
  items: PastedServer[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const looksLikeServer = (v: unknown): v is Record<string, unknown> => isObject(v) && ("command" in v || "url" in v);

/** A pasted entry in the program's own form (OpenCode's and Codex's own keys turned into it). */
export function normaliseDefinition(raw: Record<string, unknown>): McpSpec {
  const def: McpSpec = { ...raw };
  if (Array.isArray(def.command) || def.type === "local" || def.type === "remote") {
    const remote = def.type === "remote" || (def.url !== undefined && def.command === undefined);
    if (remote) {
      const out: McpSpec = { type: "http", url: def.url };
      if (isObject(def.headers)) out.headers = def.headers;
      return out;
    }
    const parts = Array.isArray(def.command) ? def.command.map(String) : [String(def.command ?? "")];
    const out: McpSpec = { type: "stdio", command: parts[0] ?? "" };
    const args = [...parts.slice(1), ...(Array.isArray(def.args) ? def.args.map(String) : [])];
    if (args.length > 0) out.args = args;
    const env = isObject(def.environment) ? def.environment : isObject(def.env) ? def.env : null;
    if (env) out.env = env;
    return out;
  }
  if (def.type === "streamable-http" || def.type === "streamableHttp") def.type = "http";
  if (def.type === undefined) def.type = typeof def.url === "string" && def.command === undefined ? "http" : "stdio";
  // Codex's own name for the headers, taken only when there are no headers: otherwise it stays
  // as one of the fields kept as they are.
  if (def.http_headers !== undefined && def.headers === undefined) {
    def.headers = def.http_headers;
    delete def.http_headers;
  }
  return def;
}

function itemsOf(map: Record<string, unknown>): PastedServer[] {
  return Object.entries(map).filter(([, v]) => isObject(v)).map(([name, v]) => ({ name, definition: normaliseDefinition(v as Record<string, unknown>) }));
}

function readJsonLoosely(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    try {
      return JSON.parse(`{${text.trim().replace(/,\s*$/, "")}}`);
    } catch {
      return undefined;
    }
  }
}

/** What a pasted text holds: null for text no shape fits (and for empty text). */
export function recognisePaste(text: string): PasteResult | null {
  if (text.trim() === "") return null;
  if (/^\[mcp_servers\./m.test(text)) {
    try {
      const doc = parseToml(text.replace(/[“”]/g, '"').replace(/[‘’]/g, "'"));
      const servers = (doc as Record<string, unknown>).mcp_servers;
      if (isObject(servers)) return { format: "codexToml", items: itemsOf(servers) };
    } catch {
      return null;
    }
    return null;
  }
  const value = readJsonLoosely(text);
  if (!isObject(value)) return null;
  if (isObject(value.mcpServers)) return { format: "mcpServers", items: itemsOf(value.mcpServers) };
  if (isObject(value.mcp)) return { format: "opencode", items: itemsOf(value.mcp) };
  if (isObject(value.mcp_servers)) return { format: "codex", items: itemsOf(value.mcp_servers) };
  if (looksLikeServer(value)) return { format: "single", items: [{ name: null, definition: normaliseDefinition(value) }] };
  const entries = Object.values(value);
  if (entries.length > 0 && entries.every(looksLikeServer)) return { format: "named", items: itemsOf(value) };
  return null;
}

// ---- JSON mode -------------------------------------------------------------------------------

export const MASK = "••••••••";

/** The form's server definition, pretty-printed; env and header values masked unless shown. */
export function definitionJsonText(form: SpecForm, show: boolean): string {
  const def = specFromForm(form);
  if (!show) {
    for (const key of ["env", "headers"]) {
      const map = def[key];
      if (isObject(map)) def[key] = Object.fromEntries(Object.keys(map).map((k) => [k, MASK]));
    }
  }
  return JSON.stringify(def, null, 2);
}

export type JsonModeResult =
  | { form: SpecForm }
  | { error: "syntax"; line: number | null }
  | { error: "notObject" }
  | { error: "masked"; key: string };

/** The line of a parser message: its own "line N", else counted up to its "position N". */
function syntaxLine(message: string, text: string): number | null {
  const line = /line (\d+)/i.exec(message);
  if (line) return Number(line[1]);
  const position = /position (\d+)/i.exec(message);
  if (position) return text.slice(0, Number(position[1])).split("\n").length;
  return null;
}

/** Reads the JSON mode's text back into a form; masked values take the form's value of their key. */
export function parseDefinitionJson(text: string, current: SpecForm): JsonModeResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { error: "syntax", line: syntaxLine(String((e as Error).message), text) };
  }
  if (!isObject(value)) return { error: "notObject" };
  const def = { ...value };
  const known: Record<string, Pair[]> = { env: current.env, headers: current.headers };
  for (const key of ["env", "headers"]) {
    const map = def[key];
    if (!isObject(map)) continue;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(map)) {
      if (v !== MASK) {
        out[k] = v;
        continue;
      }
      const row = known[key].find((p) => p.key.trim() === k);
      if (!row) return { error: "masked", key: k };
      out[k] = row.value;
    }
    def[key] = out;
  }
  return { form: formFromSpec(normaliseDefinition(def)) };
}
