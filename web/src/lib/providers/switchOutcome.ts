// What the provider view shows and reloads after switching to a provider (not a managed group):
// the warnings of the reply, the success toast by app, and the caches the switch can change.
import { queryKeys } from "../queryKeys";
import { type AppId, APPS } from "../apps";

export interface SwitchReply {
  warnings?: unknown;
  codexHistorySplit?: { previousBucket?: unknown; currentBucket?: unknown; lockedThreads?: unknown } | null;
}

export interface SwitchToast {
  kind: "success" | "warning";
  key: string;
  durationMs?: number;
  /** The second line of a Codex switch that split the session history: the locked count and the text key of the previous bucket. */
  historySplit?: { count: number; previousKey: string };
}

const SUCCESS_KEY: Partial<Record<AppId, string>> = {
  codex: "notifications.codexRestartRequired",
  gemini: "notifications.geminiRestartRequired",
  grokbuild: "notifications.grokBuildRestartRequired",
  "claude-desktop": "notifications.claudeDesktopRestartRequired",
  opencode: "notifications.addToConfigSuccess",
  openclaw: "notifications.addToConfigSuccess",
  mcode: "notifications.addToConfigSuccess",
};

/** The toasts of a successful switch, in the order they are shown: warnings first, then the success. */
export function switchToasts(app: AppId, reply: SwitchReply | null | undefined): SwitchToast[] {
  const out: SwitchToast[] = [];
  const warnings = Array.isArray(reply?.warnings) ? reply.warnings : [];
  for (const w of warnings) {
    if (typeof w === "string" && w.startsWith("codex_auth_cleanup_failed")) out.push({ kind: "warning", key: "notifications.codexAuthCleanupFailed", durationMs: 6000 });
    else out.push({ kind: "warning", key: "notifications.backfillWarning", durationMs: 5000 });
  }
  const success: SwitchToast = { kind: "success", key: SUCCESS_KEY[app] ?? "notifications.switchSuccess" };
  const split = reply?.codexHistorySplit;
  if (split && typeof split === "object") {
    const locked = typeof split.lockedThreads === "number" && Number.isFinite(split.lockedThreads) ? split.lockedThreads : 0;
    const bucket = split.previousBucket === "openai" ? "notifications.codexHistorySplit.officialBucket" : "notifications.codexHistorySplit.thirdPartyBucket";
    success.historySplit = { count: locked, previousKey: bucket };
    success.durationMs = 6000;
  }
  out.push(success);
  return out;
}

/**
 * The caches to reload after a switch of `app` (whether it succeeded or not): the app's list,
 * the deployment list, and what the app's live state feeds elsewhere.
 */
export function refetchKeysAfterSwitch(app: AppId): (readonly unknown[])[] {
  const keys: (readonly unknown[])[] = [queryKeys.providers.ofApp(app), queryKeys.deployment.all];
  keys.push(...APPS[app].switchRefetches);
  return keys;
}
