// The setup card above an app's providers: the client's tool installed and current, and the
// Quvix sign-in. What it learnt of a tool, its progress and its last failure outlive the card
// for the page's life.
import { ErrorNote, RawDetails } from "../components/ErrorNote";
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { settingsApi } from "../lib/api/settings";
import { accountStatusQuery, quvixApi } from "../lib/api/quvix";
import { errorText, rawErrorText } from "../lib/errorText";
import { queryKeys } from "../lib/queryKeys";
import { appEvents } from "../lib/events";
import { Button } from "../components/ui";
import { toast } from "../components/toast";
import { refetchProviders, syncGate, useQuvixError } from "../quvix/useQuvix";
import {
  afterVerification, APP_TOOL, inspectSetup, knownToolStatus, probeInBackground, probeToolShared, progressMessage, setupCardTitle, setupCardView, toolWorks,
  verifyCompleted, failureDetails,
  type AccountCheck, type ToolProgress,
} from "./setupCard";
import { TOOL_NAMES, toolErrorLines, type ToolVersion } from "./toolRows";
import { useToolStore } from "./useToolStore";

type Translate = (key: string, values?: Record<string, unknown>) => string;
// The card's own words are kept as what writes them, not as text: they outlive the card, and a
// language chosen since reads them in that language when the card is drawn again.
type Said = (t: Translate) => string;
type Progress = ToolProgress<Said>;

// A tool that an action left without a working copy and without a word of its own.
const NOT_INSTALLED = new Error("not installed after the action");

// Per tool, for the page's life: the progress shown, the last failure and whether an action
// runs. A run goes on when its card closes (another app is chosen); the card opened again
// shows where it is, and refuses a second action until it ends.
// `failureRaw` is the application's own text of the last failure, kept for Details.
interface CardState { progress: Progress | null; failure: Said | null; failureRaw: string | null; busy: boolean }
const NO_CARD: CardState = { progress: null, failure: null, failureRaw: null, busy: false };
const cards = new Map<string, CardState>();
const cardListeners = new Set<() => void>();
const cardOf = (tool: string): CardState => cards.get(tool) ?? NO_CARD;
function updateCard(tool: string, change: (now: CardState) => Partial<CardState>): void {
  const now = cardOf(tool);
  cards.set(tool, { ...now, ...change(now) });
  cardListeners.forEach((l) => l());
}
const subscribeCards = (l: () => void) => {
  cardListeners.add(l);
  return () => { cardListeners.delete(l); };
};

let followingProgress = false;

/**
 * The stages of every tool's action, taken for the page's life from the first card on: a card
 * closed while its tool installs shows, when opened again, where the run is.
 */
function followToolProgress(): void {
  if (followingProgress) return;
  followingProgress = true;
  const setProgress = (tool: string, next: (now: Progress | null) => Progress | null) =>
    updateCard(tool, (now) => ({ progress: next(now.progress) }));
  try {
    appEvents.listen("quvix-tool-lifecycle-progress", (payload) => {
      const p = payload as { tool: string; stage: string; percent: number; message: string };
      const tool = p.tool;
      // A tool that already runs needs no verification: the event only ends its progress.
      if (p.stage === "completed" && toolWorks(knownToolStatus(tool))) {
        setProgress(tool, () => null);
        return;
      }
      const message: Said = (t) => progressMessage(p.stage, p.message, t);
      setProgress(tool, () => ({ stage: p.stage, percent: p.percent, message }));
      if (p.stage === "failed") updateCard(tool, () => ({ failure: message, failureRaw: failureDetails(p.message) }));
      if (p.stage !== "completed") return;
      void verifyCompleted(() => probeToolShared(tool, true)).then((found) => {
        // The card reads the tool's newest probe when its state changes.
        setProgress(tool, (now) => afterVerification<Said>(found, now, (t) => t("dashboard.tool.verificationFailed")));
      });
    });
  } catch (e) {
    followingProgress = false;
    console.error("Failed to subscribe", "quvix-tool-lifecycle-progress", "event", e);
  }
}

export function ToolSetupCard({ app }: { app: string }) {
  const { t } = useTranslation();
  const quvixError = useQuvixError();
  const tool = APP_TOOL[app];
  const name = tool ? (TOOL_NAMES[tool] ?? tool) : "";
  const [status, setStatus] = useState<ToolVersion | null | undefined>(() => knownToolStatus(tool));
  const [account, setAccount] = useState<AccountCheck>("checking");
  const card = useSyncExternalStore(subscribeCards, () => cardOf(tool), () => cardOf(tool));
  const { progress, failure, failureRaw } = card;
  // The tool store is the Apps page's too: an action it runs on the tool is one running here.
  const { store: tools, state: toolsState } = useToolStore();
  const busy = card.busy || !!(tool && toolsState.busy[tool]);
  const setProgress = useCallback((next: Progress | null | ((p: Progress | null) => Progress | null)) => {
    updateCard(tool, (now) => ({ progress: typeof next === "function" ? next(now.progress) : next }));
  }, [tool]);
  const setFailure = useCallback((next: Said | null, raw: string | null = null) =>
    updateCard(tool, () => ({ failure: next, failureRaw: raw })), [tool]);
  const setBusy = useCallback((next: boolean) => updateCard(tool, () => ({ busy: next })), [tool]);
  // What a run learnt while this card was closed: the newest probe of the tool.
  useEffect(() => {
    const known = knownToolStatus(tool);
    if (known !== undefined) setStatus(known);
  }, [card, tool]);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");

  const probe = useCallback(async (): Promise<ToolVersion | null> => {
    const found = await probeToolShared(tool, true);
    setStatus(found);
    return found;
  }, [tool]);

  const client = useQueryClient();
  const check = useCallback(async () => {
    const seen = await inspectSetup(tool, () => client.fetchQuery(accountStatusQuery));
    setAccount(seen.account);
    setStatus(seen.status);
    if (seen.inspectFailed) toast.error(t("deployment.wizard.environment.inspectFailed"));
    return seen;
  }, [tool, t, client]);

  useEffect(() => {
    if (!tool) return;
    setStatus(knownToolStatus(tool));
    void check();
    probeInBackground();
  }, [tool, check]);

  useEffect(followToolProgress, []);

  const run = async (action: "install" | "update") => {
    if (cardOf(tool).busy || !tools.hold(tool, action)) return;
    setBusy(true);
    let found: ToolVersion | null = null;
    // The last failure stays in view while the new run goes; only a success clears it.
    setProgress({ stage: "checking-environment", percent: 0, message: (t) => t("dashboard.tool.stages.preparing") });
    try {
      await settingsApi.runToolLifecycleAction([tool], action, {}, null);
      const after = await probe();
      found = after;
      if (!toolWorks(after)) throw after?.error ? new Error(after.error) : NOT_INSTALLED;
      setProgress({ stage: "completed", percent: 100, message: (t) => t("dashboard.tool.stages.success") });
      setProgress(null);
      setFailure(null);
      toast.success(t(action === "install" ? "dashboard.tool.installSuccess" : "dashboard.tool.updateSuccess", { name }));
    } catch (e) {
      const message: Said = e === NOT_INSTALLED ? (t) => t("dashboard.tool.notInstalled", { name })
        : (t) => toolErrorLines(errorText(e), t).join("\n") || t("dashboard.tool.verificationFailed");
      setFailure(message, e === NOT_INSTALLED ? null : failureDetails(rawErrorText(e)));
      setProgress((p) => ({ stage: "failed", percent: Math.max(p?.percent ?? 0, 99), message }));
      toast.error(t(action === "install" ? "dashboard.tool.installFailed" : "dashboard.tool.updateFailed", { name }),
        { description: message(t) });
    } finally {
      setBusy(false);
      tools.release(tool, found);
    }
  };

  const login = async () => {
    try {
      await quvixApi.login(email, password, "");
      setPassword("");
      // Every view that reads the account follows the sign-in, this card's check with them.
      await client.invalidateQueries({ queryKey: queryKeys.quvix.accountStatus });
    } catch (e) {
      toast.error(t("dashboard.account.loginFailed"), { description: quvixError(e) });
      return;
    }
    // Signed in: the groups are synchronised once at once, so that a managed group can be used;
    // the sign-in is told once the card has checked again.
    const seen = await check();
    try {
      await syncGate.sync(true);
      refetchProviders(client);
    } catch (e) {
      if (seen.account === "connected") toast.error(quvixError(e));
    }
    toast.success(t("dashboard.account.loginSuccess"));
  };

  if (!tool) return null;
  const view = setupCardView(status, busy, account);
  if (view.hidden) return null;
  const inputClass = "h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 text-body";
  return (
    <section className="mb-3 rounded-panel border border-line bg-surface p-3 text-body" data-testid="tool-setup-card">
      {view.tool === "healthy" ? (
        <div className="text-fg-2">{t("dashboard.tool.healthy", { name, version: status?.version, env: status?.env_type })}</div>
      ) : view.tool === "updateAvailable" ? (
        <div className="flex items-center gap-2">
          <span className="flex-1">{t("dashboard.tool.updateAvailable", { name, current: status?.version, latest: status?.latest_version })}</span>
          <Button onClick={() => void run("update")}>{t("dashboard.tool.update")}</Button>
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          <div className="font-medium">
            {t(setupCardTitle(status, busy, progress?.stage ?? null), { name })}
          </div>
          <div className="text-fg-2">{progress && progress.stage !== "failed" ? progress.message(t) : t("dashboard.tool.notInstalled", { name })}</div>
          <div className="text-fg-3">{t("dashboard.tool.askInstall")}</div>
          {view.probeError ? <ErrorNote error={view.probeError} className="text-caption text-danger-text" /> : null}
          {progress ? (
            // The bar carries its stage's words and how far it is; a failed run keeps its bar
            // where it stopped, in the danger colour.
            <div className="flex flex-col gap-1" data-testid="tool-setup-progress">
              <div className="flex items-start gap-2 text-caption text-fg-3">
                <span className="min-w-0 flex-1 whitespace-pre-line break-words">{progress.message(t)}</span>
                <span className="tabular-nums" data-testid="tool-setup-percent">{progress.percent}%</span>
              </div>
              <div role="progressbar" aria-valuenow={progress.percent} aria-valuemin={0} aria-valuemax={100}
                aria-valuetext={`${progress.message(t)} ${progress.percent}%`} className="h-1.5 overflow-hidden rounded-full bg-subtle">
                <div className={progress.stage === "failed" ? "h-full bg-danger" : "h-full bg-action"} style={{ width: `${progress.percent}%` }} />
              </div>
            </div>
          ) : null}
          {failure ? (
            <div role="alert" className="whitespace-pre-line text-caption text-danger-text">
              {failure(t)}
              {failureRaw ? <RawDetails text={failureRaw} headline={failure(t)} /> : null}
            </div>
          ) : null}
          {/* Offered while the first probe runs too; refused while an action runs. */}
          <div><Button disabled={busy} onClick={() => void run("install")}>{t("dashboard.tool.install")}</Button></div>
        </div>
      )}
      {view.account ? (
        <form className="mt-3 flex flex-col gap-2 border-t border-line pt-3" data-testid="tool-setup-account"
          onSubmit={(e) => { e.preventDefault(); void login(); }}>
          <div className="font-medium">{t("deployment.wizard.account.title")}</div>
          <div className="text-fg-2">{t("deployment.wizard.account.description")}</div>
          <div className="flex gap-2">
            <input className={inputClass} type="email" aria-label={t("dashboard.account.email")} placeholder={t("dashboard.account.email")}
              value={email} onChange={(e) => setEmail(e.target.value)} />
            <input className={inputClass} type="password" aria-label={t("dashboard.account.password")} placeholder={t("dashboard.account.password")}
              value={password} onChange={(e) => setPassword(e.target.value)} />
            <Button type="submit">{t("dashboard.account.login")}</Button>
          </div>
        </form>
      ) : null}
    </section>
  );
}
