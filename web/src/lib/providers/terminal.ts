// Opening a provider's client in a terminal: which cards offer it, what the dialog remembers
// in browser storage, and when the dialog says the client runs in an isolated configuration.
import { type AppId, APPS, appSet } from "../apps";
import type { Provider } from "../api/providers";

export const TERMINAL_APPS: ReadonlySet<AppId> = appSet((f) => f.terminal !== false);

export const RECENT_DIRS_KEY = "tandro:terminal:recent-dirs";
export const RECENT_DIRS_MAX = 5;
export const skipPermissionsKey = (app: AppId) => `tandro:terminal:skip-permissions:${app}`;
export const extraArgsKey = (app: AppId) => `tandro:terminal:extra-args:${app}`;

const CLIENT_NAMES: Partial<Record<AppId, string>> = {
  claude: "Claude Code",
  codex: "Codex",
  // Gemini's terminal starts the Gemini CLI, not Claude Code: the dialog names what opens.
  gemini: "Gemini CLI",
  agy: "Antigravity CLI",
  grokbuild: "Grok Build",
  copilot: "GitHub Copilot CLI",
};

/** The client the dialog names; the terminal of any other app runs Claude Code. */
export const terminalClientName = (app: AppId) => CLIENT_NAMES[app] ?? "Claude Code";

const SKIP_FLAGS: Partial<Record<AppId, string>> = {
  codex: "--dangerously-bypass-approvals-and-sandbox",
  gemini: "--approval-mode=yolo",
  grokbuild: "--always-approve",
  copilot: "--allow-all",
};

/** The client's own option the skip-permissions switch turns on. */
export const skipPermissionsFlag = (app: AppId) => SKIP_FLAGS[app] ?? "--dangerously-skip-permissions";

/**
 * The recent folders kept in storage, newest first. Anything that is not a JSON list of
 * texts counts as empty; blank and repeated entries are dropped and at most five are kept.
 */
export function parseRecentDirs(raw: string | null | undefined): string[] {
  if (!raw) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const v of value) {
    if (typeof v === "string" && v.trim() && !out.includes(v)) out.push(v);
    if (out.length === RECENT_DIRS_MAX) break;
  }
  return out;
}

/** The list after opening a terminal in `dir`: it moves to the front, at most five kept. */
export function pushRecentDir(list: readonly string[], dir: string): string[] {
  if (!dir.trim()) return [...list];
  return [dir, ...list.filter((d) => d !== dir)].slice(0, RECENT_DIRS_MAX);
}

/** How the dialog shows a recent folder: its own name and the folder it is in. */
export function splitDirLabel(path: string): { name: string; parent: string } {
  const trimmed = path.length > 1 ? path.replace(/[\\/]+$/, "") : path;
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (cut < 0 || trimmed === "" || cut === trimmed.length - 1) return { name: trimmed || path, parent: "" };
  const parent = trimmed.slice(0, cut);
  return { name: trimmed.slice(cut + 1), parent: parent === "" ? trimmed[cut] : /^[A-Za-z]:$/.test(parent) ? `${parent}\\` : parent };
}

/** A small view of browser storage, so the rules run without a page. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** What the dialog starts with for an app: the newest recent folder and the remembered options. */
export function loadTerminalPrefs(store: KeyValueStore | null, app: AppId) {
  const read = (k: string) => {
    try {
      return store?.getItem(k) ?? null;
    } catch {
      return null;
    }
  };
  const recent = parseRecentDirs(read(RECENT_DIRS_KEY));
  return { recent, cwd: recent[0] ?? "", skipPermissions: read(skipPermissionsKey(app)) === "1", extraArgs: read(extraArgsKey(app)) ?? "" };
}

/** Remembers a successful opening: the folder first in the list, the switch and the arguments per app. */
export function saveTerminalPrefs(store: KeyValueStore | null, app: AppId, o: { recent: readonly string[]; cwd: string; skipPermissions: boolean; extraArgs: string }) {
  if (!store) return;
  try {
    store.setItem(RECENT_DIRS_KEY, JSON.stringify(pushRecentDir(o.recent, o.cwd.trim())));
    if (o.skipPermissions) store.setItem(skipPermissionsKey(app), "1");
    else store.removeItem(skipPermissionsKey(app));
    if (o.extraArgs.trim()) store.setItem(extraArgsKey(app), o.extraArgs);
    else store.removeItem(extraArgsKey(app));
  } catch {
    // Storage full or refused: the terminal is open anyway; only the memory of it is lost.
  }
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const obj = (v: unknown): Obj => (isObject(v) ? v : {});
const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const meta = (p: Provider) => obj(p.meta);
const settings = (p: Provider) => obj(p.settingsConfig);
const env = (p: Provider) => obj(settings(p).env);

export const isOfficial = (p: Provider) => p.category === "official";

/** Whether the Codex `config` text sets `base_url` on a line of its own (a commented line does not count). */
export function codexConfigSetsBaseUrl(p: Provider): boolean {
  const config = settings(p).config;
  return typeof config === "string" && /^[ \t]*base_url[ \t]*=[ \t]*["'][^"'\s]/m.test(config);
}

// Account types whose requests only local routing can serve, per client.
const ROUTED_TYPES: Partial<Record<AppId, ReadonlySet<string>>> = {
  claude: new Set(["github_copilot", "codex_oauth", "xai_oauth"]),
  codex: new Set(["github_copilot", "xai_oauth"]),
};
const OWN_FORMAT: Partial<Record<AppId, string>> = { claude: "anthropic", codex: "openai_responses" };

/**
 * Whether a Claude or Codex card reaches its endpoint only through a protocol conversion:
 * an account type served by routing, a full-URL endpoint, or an API format that is not the client's own.
 */
export function needsProtocolConversion(app: AppId, p: Provider): boolean {
  const own = OWN_FORMAT[app];
  if (!own || isOfficial(p)) return false;
  const m = meta(p);
  if (ROUTED_TYPES[app]?.has(text(m.providerType))) return true;
  if (m.isFullUrl === true) return true;
  const format = text(m.apiFormat);
  return format !== "" && format !== own;
}

/**
 * The terminal button of a card: hidden, enabled, or disabled with the reason's text key.
 * Grok Build offers it on the card in use only; Codex on the card in use, on cards needing a
 * conversion (to say why it cannot), and on cards whose `config` sets `base_url`.
 */
export function terminalButton(app: AppId, p: Provider, current: boolean): { disabledReason?: string } | null {
  if (!TERMINAL_APPS.has(app)) return null;
  const conversion = needsProtocolConversion(app, p);
  const which = APPS[app].terminal;
  if (which === "current" && !current) return null;
  if (which === "currentOrOwnEndpoint" && !current && !conversion && !codexConfigSetsBaseUrl(p)) return null;
  return conversion ? { disabledReason: "provider.openTerminalUnsupported" } : {};
}

function boundAccountId(p: Provider, authProvider: string): string {
  const binding = obj(meta(p).authBinding);
  if (binding.source === "managed_account" && binding.authProvider === authProvider) return text(binding.accountId);
  return "";
}

/** The Antigravity account an official card is bound to, or "". */
export const agyBoundAccount = (p: Provider) => (isOfficial(p) ? boundAccountId(p, "agy_oauth") : "");

/** Whether the card's client starts in a configuration of its own rather than the user's. */
export function runsIsolated(app: AppId, p: Provider): boolean {
  switch (APPS[app].terminalIsolation) {
    case "ownBaseUrl":
      return !isOfficial(p) && !needsProtocolConversion(app, p) && codexConfigSetsBaseUrl(p);
    case "ownModelProvider":
      // The official account is the GitHub sign-in; a card with its own model provider is not.
      return !isOfficial(p) && isObject(settings(p).provider);
    case "geminiKey":
      return !isOfficial(p) && text(env(p).GEMINI_API_KEY) !== "";
    case "boundAccountOrKey": {
      if (isOfficial(p)) return boundAccountId(p, "claude_official") !== "";
      const e = env(p);
      return text(e.ANTHROPIC_BASE_URL) !== "" && (text(e.ANTHROPIC_AUTH_TOKEN) !== "" || text(e.ANTHROPIC_API_KEY) !== "");
    }
    default:
      return false;
  }
}

/** The arguments of `open_provider_terminal`: extra arguments only when there is something in them. */
export function terminalArgs(o: { cwd: string; skipPermissions: boolean; extraArgs: string }) {
  const cwd = o.cwd.trim();
  return { cwd: cwd === "" ? null : cwd, skipPermissions: o.skipPermissions, extraArgs: o.extraArgs.trim() ? o.extraArgs.trim() : undefined };
}
