// The MCP page's rules without the page: the app columns, a spec's transport and summary, the
// form <-> spec conversion, the editor's checks and the search.
import { MCP_COLUMNS } from "../lib/apps";
import { errorText } from "../lib/errorText";

/** The apps that take MCP servers, in column order. */
export const MCP_APPS = MCP_COLUMNS;
export type McpAppId = (typeof MCP_APPS)[number];

export type McpApps = Partial<Record<McpAppId, boolean>>;
export type McpSpec = Record<string, unknown>;

export interface McpServer {
  id: string;
  name: string;
  server: McpSpec;
  apps: McpApps;
  description?: string;
  homepage?: string;
  docs?: string;
  tags?: string[];
  // Where the entry came from (an import names the app), when the service says.
  source?: string;
}
export type McpServerMap = Record<string, McpServer>;

export type Transport = "stdio" | "http" | "sse";
export type ConnectionState = "unchecked" | "checking" | "connected" | "authRequired" | "disconnected" | "disabled";

export function transportOf(spec: McpSpec): Transport {
  if (spec.type === "http" || spec.type === "sse") return spec.type;
  if (spec.type === undefined && typeof spec.url === "string" && spec.command === undefined) return "http";
  return "stdio";
}

/**
 * The rows a column action writes: those in scope whose flag for `app` is not yet `enabled`, and
 * those whose last write there failed. A failed cell's file is out of step with its flag (a
 * switch-on that failed is flagged on yet missing from the file): left out, "enable the rest"
 * would skip a row it counts, and "turn all off" would leave a server flagged on.
 */
export function columnTargets(rows: readonly McpServer[], app: McpAppId, enabled: boolean,
  failed: (server: McpServer) => boolean): McpServer[] {
  return rows.filter((s) => (s.apps?.[app] === true) !== enabled || failed(s));
}

/**
 * The apps a row's "enable in all apps" or "turn off everywhere" writes: the shown ones whose flag
 * is not yet `enabled`, and those whose last write for this server failed (the same reason as
 * for a column: a failed cell's file is out of step with its flag).
 */
export function rowTargets(server: McpServer, columns: readonly McpAppId[], enabled: boolean,
  failed: (app: McpAppId) => boolean): McpAppId[] {
  return columns.filter((app) => (server.apps?.[app] === true) !== enabled || failed(app));
}

export function isEnabledAnywhere(server: McpServer): boolean {
  return MCP_APPS.some((app) => server.apps?.[app] === true);
}

/** stdio: the command and its arguments; otherwise the URL without its scheme. */
export function summary(spec: McpSpec): string {
  if (transportOf(spec) === "stdio") {
    const args = Array.isArray(spec.args) ? spec.args.filter((a) => typeof a === "string") : [];
    return [typeof spec.command === "string" ? spec.command : "", ...args].join(" ").trim();
  }
  return typeof spec.url === "string" ? spec.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "") : "";
}

export function matchesSearch(server: McpServer, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const s = server.server ?? {};
  const fields = [
    server.id, server.name, server.description, ...(server.tags ?? []), s.type, s.command,
    ...(Array.isArray(s.args) ? s.args : []), s.cwd, s.url, server.homepage, server.docs, server.source,
  ];
  return fields.some((f) => typeof f === "string" && f.toLowerCase().includes(q));
}

export interface Pair {
  key: string;
  value: string;
}

export interface SpecForm {
  transport: Transport;
  command: string;
  args: string[];
  env: Pair[];
  cwd: string;
  url: string;
  headers: Pair[];
  /** Keys the form does not edit, kept as they are. */
  extra: McpSpec;
}

const FORM_KEYS = new Set(["type", "command", "args", "env", "cwd", "url", "headers"]);

function pairsOf(value: unknown): Pair[] {
  if (!value || typeof value !== "object" || Array.isArray(value)) return [];
  return Object.entries(value as Record<string, unknown>).map(([key, v]) => ({ key, value: typeof v === "string" ? v : String(v) }));
}

export function emptyForm(): SpecForm {
  return { transport: "stdio", command: "", args: [], env: [], cwd: "", url: "", headers: [], extra: {} };
}

export function formFromSpec(spec: McpSpec): SpecForm {
  const extra: McpSpec = {};
  for (const [k, v] of Object.entries(spec)) if (!FORM_KEYS.has(k)) extra[k] = v;
  return {
    transport: transportOf(spec),
    command: typeof spec.command === "string" ? spec.command : "",
    args: Array.isArray(spec.args) ? spec.args.map(String) : [],
    env: pairsOf(spec.env),
    cwd: typeof spec.cwd === "string" ? spec.cwd : "",
    url: typeof spec.url === "string" ? spec.url : "",
    headers: pairsOf(spec.headers),
    extra,
  };
}

function mapOf(pairs: Pair[]): Record<string, string> | null {
  const out: Record<string, string> = {};
  for (const p of pairs) if (p.key.trim() !== "") out[p.key.trim()] = p.value;
  return Object.keys(out).length > 0 ? out : null;
}

export function specFromForm(form: SpecForm): McpSpec {
  const spec: McpSpec = { type: form.transport };
  if (form.transport === "stdio") {
    spec.command = form.command.trim();
    const args = form.args.filter((a) => a !== "");
    if (args.length > 0) spec.args = args;
    const env = mapOf(form.env);
    if (env) spec.env = env;
    if (form.cwd.trim() !== "") spec.cwd = form.cwd.trim();
  } else {
    spec.url = form.url.trim();
    const headers = mapOf(form.headers);
    if (headers) spec.headers = headers;
  }
  return { ...spec, ...form.extra };
}

export type EditorError = "nameRequired" | "nameSpaces" | "nameExists" | "commandRequired" | "urlRequired" | "urlScheme";

/** The editor's checks, in the order their fields appear. */
export function editorErrors(name: string, form: SpecForm, existingIds: readonly string[], adding: boolean): EditorError[] {
  const errors: EditorError[] = [];
  if (adding) {
    if (name.trim() === "") errors.push("nameRequired");
    else if (/\s/.test(name)) errors.push("nameSpaces");
    else if (existingIds.includes(name)) errors.push("nameExists");
  }
  if (form.transport === "stdio") {
    if (form.command.trim() === "") errors.push("commandRequired");
  } else if (form.url.trim() === "") errors.push("urlRequired");
  else if (!/^https?:\/\//i.test(form.url.trim())) errors.push("urlScheme");
  return errors;
}

export interface McpMeta {
  displayName: string;
  description: string;
  tags: string[];
  homepage: string;
  docs: string;
}

export function metaOf(server: McpServer | null): McpMeta {
  return {
    displayName: server && server.name !== server.id ? server.name : "",
    description: server?.description ?? "", tags: server?.tags ?? [], homepage: server?.homepage ?? "", docs: server?.docs ?? "",
  };
}

/**
 * The record an editor save sends: the stored one (when editing) with the id, the definition and the
 * flags (OpenClaw off, then the stored flags, then the ticked state of every visible app); the
 * meta fields, when given, set the name and set or remove the description, links and tags.
 */
export function recordToSave(id: string, spec: McpSpec, ticked: Partial<Record<McpAppId, boolean>>, visible: readonly McpAppId[],
  stored?: McpServer, meta?: McpMeta): McpServer {
  // A new server starts off in every app, hidden columns included: only the ticked ones are on.
  const apps: McpApps & { openclaw?: boolean } = { openclaw: false, ...(stored?.apps ?? Object.fromEntries(MCP_APPS.map((a) => [a, false]))) };
  for (const app of visible) apps[app] = ticked[app] === true;
  const record = { ...(stored ?? { tags: [] }), id, name: stored?.name ?? id, server: spec, apps } as McpServer;
  if (meta) {
    record.name = meta.displayName.trim() || id;
    for (const key of ["description", "homepage", "docs"] as const) {
      const value = meta[key].trim();
      if (value) record[key] = value;
      else delete record[key];
    }
    if (meta.tags.length > 0) record.tags = meta.tags;
    else delete record.tags;
  }
  return record;
}

/** The `mcpServers` object of some servers, as clients write it. */
export function mcpServersJson(servers: readonly McpServer[]): string {
  const out: Record<string, McpSpec> = {};
  for (const s of servers) out[s.id] = s.server;
  return JSON.stringify({ mcpServers: out }, null, 2);
}

/** What an import that failed in part did: the application's "已导入 N 个，部分应用导入失败: …" answer, read. */
export interface ImportPartial {
  /** Servers created, the skipping steps' own count included. */
  imported: number;
  /** Servers an app holds under an id the list has with another definition. */
  skipped: number;
  /** Each app's reason when all it did was skip such servers. */
  skipReasons: string[];
  /** Each app's reason when it could not be read. */
  failures: string[];
}

const PARTIAL_IMPORT = /^已导入 (\d+) 个，部分应用导入失败: ([\s\S]*)$/;
const CONFLICT = /'[^']*': conflicts with an existing server/g;

/** The parts of a partial import's answer; null for any other text (a plain failure). */
export function readPartialImport(text: string): ImportPartial | null {
  const m = PARTIAL_IMPORT.exec(text.trim());
  if (!m) return null;
  // One reason per app, each "<app>: <its error>"; an app's own text may hold "; " too.
  const apps = [...MCP_APPS, "claude-desktop", "openclaw"].join("|");
  const reasons = m[2].split(new RegExp(`; (?=(?:${apps}): )`));
  const out: ImportPartial = { imported: Number(m[1]), skipped: 0, skipReasons: [], failures: [] };
  for (const reason of reasons) {
    const conflicts = reason.match(CONFLICT)?.length ?? 0;
    if (conflicts === 0) {
      out.failures.push(reason);
      continue;
    }
    out.skipped += conflicts;
    out.imported += Number(/Imported (\d+) /.exec(reason)?.[1] ?? 0);
    out.skipReasons.push(reason);
  }
  return out;
}

/** A delete that some clients' files stopped: the server left every other client and stays listed for these. */
export interface IncompleteDelete {
  id: string;
  /** Each client that still holds the entry, with the application's words for why. */
  failures: { app: string; error: string }[];
}

const INCOMPLETE_DELETE = /^MCP 服务器 '([^\n]*)' 已从其他应用移除，但以下应用的文件未能改动（修好后再删除一次即可）: ([\s\S]*)$/;

/** The parts of a delete's "… 已从其他应用移除 …" answer; null for any other text. */
export function readIncompleteDelete(text: string): IncompleteDelete | null {
  const m = INCOMPLETE_DELETE.exec(text.trim());
  if (!m) return null;
  const apps = MCP_APPS.join("|");
  const failures = m[2].split(new RegExp(`; (?=(?:${apps}): )`)).flatMap((part) => {
    const cut = new RegExp(`^(${apps}): ([\\s\\S]*)$`).exec(part);
    return cut ? [{ app: cut[1], error: cut[2] }] : [];
  });
  return failures.length ? { id: m[1], failures } : null;
}

/**
 * An app's failure as the page says it: "<app>: <cause>" keeps the app and gives the cause in
 * the page's language; a bare text is localised whole; nothing gives `fallback`.
 */
export function appFailureText(text: string | null | undefined, fallback: string): string {
  if (!text) return fallback;
  const m = /^([\w-]+): (.+)$/s.exec(text);
  if (m && (MCP_APPS as readonly string[]).concat("claude-desktop", "openclaw").includes(m[1])) {
    return `${m[1]}: ${errorText(m[2]) || fallback}`;
  }
  return errorText(text) || fallback;
}

/**
 * The editor's SSE warnings for the ticked apps (none while a pasted batch is shown): Codex
 * connects over HTTP instead, Pi and Antigravity refuse SSE when the save writes them. The save
 * itself is not blocked.
 */
export function sseNotes(transport: Transport, ticked: Partial<Record<McpAppId, boolean>>, columns: readonly McpAppId[], batchShown: boolean) {
  const of = (keys: McpAppId[]) => (transport === "sse" && !batchShown ? columns.filter((a) => ticked[a] && keys.includes(a)) : []);
  return { overHttp: of(["codex"]), refused: of(["pi", "agy"]) };
}
