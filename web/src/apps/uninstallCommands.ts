// The manual uninstall commands of the Apps page: each verified removal command by method and
// tool, limited to the environments it holds in, and the environment each tool lives in.
import { TOOL_NAMES, type ToolVersion } from "./toolRows";

export type ToolEnv = "windows" | "macos" | "linux";
export type UninstallMethod = "npm" | "pnpm" | "bun" | "brewFormula" | "brewCask" | "hermes";
export const UNINSTALL_METHODS: UninstallMethod[] = ["npm", "pnpm", "bun", "brewFormula", "brewCask", "hermes"];
export const METHOD_NAMES: Record<UninstallMethod, string> = {
  npm: "npm", pnpm: "pnpm", bun: "bun", brewFormula: "Homebrew (formula)", brewCask: "Homebrew (cask)", hermes: "Hermes",
};

interface CommandRow { method: UninstallMethod; tool: string; variant?: string; command: string; envs: ToolEnv[] | "all" }

const UNIX: ToolEnv[] = ["macos", "linux"];
const MAC: ToolEnv[] = ["macos"];
const npm = (tool: string, pkg: string): CommandRow => ({ method: "npm", tool, command: `npm uninstall -g ${pkg}`, envs: "all" });

export const UNINSTALL_COMMANDS: CommandRow[] = [
  npm("dsh", "@deepseek-ai/dsh"), npm("claude", "@anthropic-ai/claude-code"), npm("codex", "@openai/codex"),
  npm("gemini", "@google/gemini-cli"), npm("grok", "@xai-official/grok"), npm("opencode", "opencode-ai"),
  npm("openclaw", "openclaw"), npm("pi", "@earendil-works/pi-coding-agent"), npm("mcode", "@minimax-ai/code"),
  npm("kimi", "@moonshot-ai/kimi-code"), npm("copilot", "@github/copilot"),
  { method: "pnpm", tool: "opencode", command: "pnpm remove -g opencode-ai", envs: "all" },
  { method: "pnpm", tool: "openclaw", command: "pnpm remove -g openclaw", envs: "all" },
  { method: "bun", tool: "opencode", command: "bun remove -g opencode-ai", envs: UNIX },
  { method: "bun", tool: "openclaw", command: "bun remove -g openclaw", envs: "all" },
  { method: "bun", tool: "omp", command: "bun remove -g @oh-my-pi/pi-coding-agent", envs: "all" },
  { method: "brewFormula", tool: "gemini", command: "brew uninstall --formula gemini-cli", envs: UNIX },
  { method: "brewFormula", tool: "opencode", variant: "anomalyco/tap", command: "brew uninstall --formula anomalyco/tap/opencode", envs: UNIX },
  { method: "brewFormula", tool: "opencode", variant: "homebrew/core", command: "brew uninstall --formula opencode", envs: UNIX },
  { method: "brewCask", tool: "claude", variant: "claude-code", command: "brew uninstall --cask claude-code", envs: MAC },
  { method: "brewCask", tool: "claude", variant: "claude-code@latest", command: "brew uninstall --cask claude-code@latest", envs: MAC },
  { method: "brewCask", tool: "codex", command: "brew uninstall --cask codex", envs: MAC },
  { method: "brewCask", tool: "agy", command: "brew uninstall --cask antigravity-cli", envs: MAC },
  { method: "brewCask", tool: "copilot", command: "brew uninstall --cask copilot-cli", envs: MAC },
  { method: "hermes", tool: "hermes", command: "hermes uninstall --yes", envs: "all" },
];

/** The environment of a version record: a WSL tool counts as Linux; none when unknown. */
export function recordEnv(v: ToolVersion | undefined): ToolEnv | null {
  if (!v) return null;
  if (v.env_type === "wsl" || v.env_type === "linux") return "linux";
  if (v.env_type === "windows" || v.env_type === "macos") return v.env_type;
  return null;
}

/**
 * The host's environment: what a tool outside WSL reports, else the kind of system the page
 * runs on, so a tool without a record (not installed, or not read yet) still gets the host's.
 */
export function hostEnv(versions: ToolVersion[], host: "mac" | "windows" | "linux"): ToolEnv {
  return recordEnv(versions.find((v) => v.env_type !== "wsl")) ?? (host === "mac" ? "macos" : host);
}

/** The environments the records show, as the automatic choice's label lists them. */
export function detectedEnvLabels(tools: string[], versions: ToolVersion[]): string[] {
  const labels: string[] = [];
  for (const tool of tools) {
    const v = versions.find((r) => r.name === tool);
    if (!v) continue;
    const label = v.env_type === "wsl" ? `WSL · ${v.wsl_distro ?? ""}`
      : v.env_type === "windows" ? "Windows" : v.env_type === "macos" ? "macOS" : v.env_type === "linux" ? "Linux" : null;
    if (label && !labels.includes(label)) labels.push(label);
  }
  return labels;
}

export interface ManualUninstallEntry { tool: string; name: string; variant?: string; command: string; env: ToolEnv | null }

/** Each tool's environment: the one chosen, or (automatic) the tool's own, else the host's. */
function envOf(tool: string, chosen: ToolEnv | null, versions: ToolVersion[], host: ToolEnv | null): ToolEnv | null {
  return chosen ?? recordEnv(versions.find((r) => r.name === tool)) ?? host;
}

function listed(row: CommandRow, env: ToolEnv | null): boolean {
  return row.envs === "all" || (env !== null && row.envs.includes(env));
}

/** The methods with a command for one of the tools, in table order; npm when none has one. */
export function availableMethods(tools: string[], chosen: ToolEnv | null, versions: ToolVersion[], host: ToolEnv | null): UninstallMethod[] {
  const methods = UNINSTALL_METHODS.filter((m) => UNINSTALL_COMMANDS.some((row) =>
    row.method === m && tools.includes(row.tool) && listed(row, envOf(row.tool, chosen, versions, host))));
  return methods.length > 0 ? methods : ["npm"];
}

/** The commands of one method for the shown tools, in the order of `tools`. */
export function manualUninstallEntries(tools: string[], method: UninstallMethod, chosen: ToolEnv | null, versions: ToolVersion[],
  host: ToolEnv | null): ManualUninstallEntry[] {
  const out: ManualUninstallEntry[] = [];
  for (const tool of tools) {
    const env = envOf(tool, chosen, versions, host);
    for (const row of UNINSTALL_COMMANDS)
      if (row.method === method && row.tool === tool && listed(row, env))
        out.push({ tool, name: TOOL_NAMES[tool] ?? tool, variant: row.variant, command: row.command, env });
  }
  return out;
}
