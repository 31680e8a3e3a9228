// Client apps: which exist, which this build hides, which are visible and in what order.

export const ALL_APPS = [
  "claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes",
  "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot",
] as const;

export type AppId = (typeof ALL_APPS)[number];

export const APP_NAMES: Record<AppId, string> = {
  claude: "Claude Code",
  "claude-desktop": "Claude Desktop",
  codex: "Codex",
  gemini: "Gemini CLI",
  grokbuild: "Grok Build",
  opencode: "OpenCode",
  openclaw: "OpenClaw",
  hermes: "Hermes",
  pi: "Pi",
  mcode: "MiniMax Code",
  kimi: "Kimi Code",
  dsh: "DeepSeek Harness",
  agy: "Antigravity",
  omp: "Oh My Pi",
  copilot: "Copilot CLI",
};

// The browser tests of the pages of hidden apps set this flag on the window before the page's
// scripts run; nothing in the program sets it.
const showHiddenForTests = (globalThis as { __quvixShowHiddenApps?: unknown }).__quvixShowHiddenApps === true;

/** Apps this build never shows, whatever the settings say. */
export const HIDDEN_APPS: ReadonlySet<AppId> = new Set<AppId>(showHiddenForTests ? [] : [
  "hermes", "openclaw", "pi", "mcode", "kimi", "omp", "copilot", "agy",
]);

/** Apps whose files hold several providers at once: deleting a card takes its entry out of the file. */
export const ADDITIVE_APPS: ReadonlySet<AppId> = new Set<AppId>([
  "opencode", "openclaw", "hermes", "pi", "mcode", "kimi", "dsh", "omp", "copilot",
]);

export const APPS_WITH_PROMPTS: ReadonlySet<AppId> = new Set<AppId>(
  ALL_APPS.filter((a) => a !== "claude-desktop" && a !== "openclaw"),
);

export function isAppId(v: unknown): v is AppId {
  return typeof v === "string" && (ALL_APPS as readonly string[]).includes(v);
}

export type VisibleMap = Record<AppId, boolean>;

/** The default map (all on), overlaid with the settings' `visibleApps`, then off for every hidden app. */
export function visibleMap(visibleApps?: Partial<Record<string, unknown>> | null): VisibleMap {
  const out = {} as VisibleMap;
  for (const app of ALL_APPS) {
    const stored = visibleApps?.[app];
    out[app] = HIDDEN_APPS.has(app) ? false : typeof stored === "boolean" ? stored : true;
  }
  return out;
}

/**
 * The sidebar's order. The stored ids that are known and not hidden come first, in stored
 * order without duplicates; every other app is inserted right after the nearest app before
 * it (in base order) that is already placed, or at the front when none is.
 */
export function appOrder(stored?: readonly unknown[] | null): AppId[] {
  const base = ALL_APPS.filter((a) => !HIDDEN_APPS.has(a));
  if (!stored || stored.length === 0) return [...base];
  const placed: AppId[] = [];
  for (const id of stored) if (isAppId(id) && base.includes(id) && !placed.includes(id)) placed.push(id);
  base.forEach((app, index) => {
    if (placed.includes(app)) return;
    let at = 0;
    for (let j = index - 1; j >= 0; j--) {
      const k = placed.indexOf(base[j]);
      if (k >= 0) {
        at = k + 1;
        break;
      }
    }
    placed.splice(at, 0, app);
  });
  return placed;
}

/** Keeps, in the given order, the ids that are neither hidden nor switched off. */
export function visibleIds(ids: readonly AppId[], map: VisibleMap): AppId[] {
  return ids.filter((id) => !HIDDEN_APPS.has(id) && map[id]);
}

/** Runs `action` for each item in turn; never stops early. */
export async function runForEach<T>(
  items: readonly T[],
  action: (item: T) => Promise<unknown>,
): Promise<{ succeeded: T[]; failed: { item: T; error: unknown }[] }> {
  const succeeded: T[] = [];
  const failed: { item: T; error: unknown }[] = [];
  for (const item of items) {
    try {
      await action(item);
      succeeded.push(item);
    } catch (error) {
      failed.push({ item, error });
    }
  }
  return { succeeded, failed };
}

/** The order with the app at `from` moved to `to` (both clamped into the list). */
export function moveApp(order: readonly AppId[], from: number, to: number): AppId[] {
  const out = [...order];
  if (from < 0 || from >= out.length) return out;
  const [app] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(to, out.length)), 0, app);
  return out;
}

/**
 * The `visibleApps` to save when the user switches one app: the full visible map with that
 * app changed; null when it would hide the last app shown (the sidebar would be empty).
 */
export function withVisible(map: VisibleMap, app: AppId, on: boolean): VisibleMap | null {
  if (HIDDEN_APPS.has(app)) return null;
  const next = { ...map, [app]: on };
  return ALL_APPS.some((a) => !HIDDEN_APPS.has(a) && next[a]) ? next : null;
}
