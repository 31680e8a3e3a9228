// The Apps page's tool rows: what the version command answered, turned into what a row shows
// and offers, and a guard that drops the answer of an older reload.

/** One tool as `get_tool_versions` reports it. */
export interface ToolVersion {
  name: string;
  version: string | null;
  latest_version: string | null;
  error: string | null;
  installed_but_broken: boolean;
  env_type: string;
  wsl_distro: string | null;
  update_blocked_by_node: { required: string; current: string } | null;
}

/** Every tool of the catalogue, in its order. */
export const TOOL_IDS = ["claude", "codex", "gemini", "grok", "opencode", "openclaw", "hermes", "pi", "mcode", "kimi", "dsh", "agy",
  "omp", "copilot"] as const;

export const TOOL_NAMES: Record<string, string> = {
  claude: "Claude Code", codex: "Codex", gemini: "Gemini CLI", grok: "Grok Build", opencode: "OpenCode", openclaw: "OpenClaw",
  hermes: "Hermes", pi: "Pi", mcode: "MiniMax Code", kimi: "Kimi Code", dsh: "DeepSeek Harness", agy: "Antigravity CLI",
  omp: "Oh My Pi", copilot: "GitHub Copilot CLI",
};

type Parsed = { core: number[]; pre: string[] | null };
function parse(v: string): Parsed | null {
  const m = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]*))?(?:\+(.*))?$/.exec(v);
  if (!m) return null;
  // A development build (a git describe suffix, or a canary, nightly, dev, dirty or snapshot
  // part) is no release: it orders against nothing.
  const build = m[5];
  if (build !== undefined && (/^\d+\.g[0-9a-fA-F]{4}/.test(build) ||
    build.split(".").some((p) => /^(canary|nightly|dev|dirty|snapshot)$/.test(p)))) return null;
  return { core: [Number(m[1]), Number(m[2]), Number(m[3])], pre: m[4] === undefined ? null : m[4].split(".") };
}

/** Semantic-version order of two texts: negative, zero, positive; null when either is not a version. */
export function compareVersions(a: string, b: string): number | null {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i++) if (x.core[i] !== y.core[i]) return x.core[i] - y.core[i];
  if (!x.pre && !y.pre) return 0;
  if (!x.pre) return 1;
  if (!y.pre) return -1;
  for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i++) {
    const p = x.pre[i];
    const q = y.pre[i];
    const pn = /^\d+$/.test(p);
    const qn = /^\d+$/.test(q);
    if (pn && qn && Number(p) !== Number(q)) return Number(p) - Number(q);
    if (pn !== qn) return pn ? -1 : 1;
    if (!pn && p !== q) return p < q ? -1 : 1;
  }
  return x.pre.length - y.pre.length;
}

/** The newer of two versions; the second when they order equal or either is not a version. */
export function newerVersion(a: string, b: string): string {
  return (compareVersions(a, b) ?? 0) > 0 ? a : b;
}

export type ToolState = "notInstalled" | "broken" | "upToDate" | "updateAvailable" | "blockedByNode" | "unknownLatest";
export type ToolOffer = "install" | "update" | null;

/**
 * What a row shows, and which action it offers. Every tool installs and updates from here: the
 * tools without an npm package run their vendor's install script.
 */
export function toolRowState(t: ToolVersion): { state: ToolState; offer: ToolOffer } {
  // A copy that is there but cannot run counts as installed: it is shown as such and offers no
  // install over it (Uninstall in its menu removes it first).
  if (t.installed_but_broken) return { state: "broken", offer: null };
  if (!t.version) return { state: "notInstalled", offer: "install" };
  if (!t.latest_version) return { state: "unknownLatest", offer: null };
  const order = compareVersions(t.version, t.latest_version);
  if (order === null || order >= 0) return { state: "upToDate", offer: null };
  if (t.update_blocked_by_node) return { state: "blockedByNode", offer: null };
  return { state: "updateAvailable", offer: "update" };
}

/** Each reload takes a ticket; only the newest ticket's answer is applied. */
export function reloadGuard() {
  let latest = 0;
  return {
    next(): number {
      latest += 1;
      return latest;
    },
    isCurrent: (ticket: number) => ticket === latest,
  };
}

/** One installation in the uninstall preview, with its plan or the reason it has none. */
export interface UninstallCandidate {
  path: string;
  version: string | null;
  runnable: boolean;
  error: string | null;
  source: string;
  is_path_default: boolean;
  plan: Record<string, unknown> | null;
  unavailable_reason: string | null;
  reinstalled_by_updater: boolean;
}

/** The entry chosen first: the one PATH runs when it can be removed, else the first removable one. */
export function defaultUninstallChoice(entries: UninstallCandidate[]): number | null {
  // Among several removable copies the user picks one: none is removed on a guess.
  const removable = entries.map((e, i) => (e.plan ? i : -1)).filter((i) => i >= 0);
  return removable.length === 1 ? removable[0] : null;
}

/** The tools an "Update All" would update: those whose row offers an update, in list order. */
export function updatableTools(tools: ToolVersion[]): string[] {
  return tools.filter((t) => toolRowState(t).offer === "update").map((t) => t.name);
}

/** The npm line of each tool that npm installs, as the install runs it on this host. */
const NPM_INSTALL: Record<string, string> = {
  claude: "npm i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional --allow-scripts=@anthropic-ai/claude-code",
  codex: "npm i -g @openai/codex@latest",
  gemini: "npm i -g @google/gemini-cli@latest",
  grok: "npm i -g @xai-official/grok@latest --ignore-scripts=false --include=optional --allow-scripts=@xai-official/grok",
  opencode: "npm i -g opencode-ai@latest --ignore-scripts=false --include=optional --allow-scripts=opencode-ai",
  openclaw: "npm i -g openclaw@latest",
  pi: "npm i -g @earendil-works/pi-coding-agent@latest",
  mcode: "npm i -g @minimax-ai/code@latest --ignore-scripts=false --include=optional '--allow-scripts=@minimax-ai/code,better-sqlite3'",
  kimi: "npm i -g @moonshot-ai/kimi-code@latest",
  dsh: "npm i -g @deepseek-ai/dsh@latest --engine-strict",
  copilot: "npm i -g @github/copilot@latest",
  omp: "npm i -g @oh-my-pi/pi-coding-agent@latest",
};

/**
 * The vendors' own install scripts the application knows, tried first outside Windows: the
 * script is run from a temporary file that is removed afterwards, and npm takes over when it
 * fails (its exit status is what counts, not the removal's).
 */
const VENDOR_SCRIPT: Record<string, string> = {
  claude: "https://claude.ai/install.sh",
  opencode: "https://opencode.ai/install",
};

function scriptFirst(url: string, npm: string): string {
  return `tmp="$(mktemp)" && { curl -fsSL ${url} -o "$tmp" && bash "$tmp"; status=$?; rm -f "$tmp"; [ "$status" -eq 0 ]; } || ${npm}`;
}

/**
 * The tools whose commands "copy install commands" gives. Antigravity CLI's installer address is
 * not known to this build (its vendor has no origin in the endpoint table), so it has no line.
 */
export const MANUAL_INSTALL_TOOLS = ["claude", "codex", "gemini", "grok", "opencode", "dsh", "agy"] as const;

/** The copyable install text: one commented line per tool (in the given order) that has a command here. */
export function manualInstallText(tools: string[], windows: boolean): string {
  return tools.filter((t) => NPM_INSTALL[t]).map((t) => {
    const script = windows ? undefined : VENDOR_SCRIPT[t];
    return `# ${TOOL_NAMES[t] ?? t}\n${script ? scriptFirst(script, NPM_INSTALL[t]) : NPM_INSTALL[t]}`;
  }).join("\n\n");
}

/** The reasons a network failure of an update's source check may name. */
const NETWORK_REASONS = new Set(["wsl", "proxy", "connect", "timeout", "http", "response"]);

/**
 * The lines an action's error shows: a "CLAUDE_UPDATE_NETWORK:{…}" failure becomes the blocked
 * target, its reason and the advice (with the WSL advice for "wsl"); other texts stay as they are.
 */
export function toolErrorLines(text: string, t: (key: string, values?: Record<string, unknown>) => string): string[] {
  const prefix = "CLAUDE_UPDATE_NETWORK:";
  if (!text.startsWith(prefix)) return [text];
  let detail: { target?: unknown; reason?: unknown; status?: unknown } | null;
  try {
    detail = JSON.parse(text.slice(prefix.length)) as typeof detail;
  } catch {
    return [t("toolNetwork.connect", { status: "" })];
  }
  // "null" reads as JSON yet holds no detail at all: it says no more than unreadable JSON.
  if (detail === null) return [t("toolNetwork.connect", { status: "" })];
  const reason = typeof detail.reason === "string" && NETWORK_REASONS.has(detail.reason) ? detail.reason : "connect";
  const lines = [
    t("toolNetwork.blocked", { target: typeof detail.target === "string" ? detail.target : "" }),
    t(`toolNetwork.${reason}`, { status: typeof detail.status === "number" ? detail.status : "" }),
    t("toolNetwork.advice"),
  ];
  if (reason === "wsl") lines.push(t("toolNetwork.wslAdvice"));
  return lines;
}
