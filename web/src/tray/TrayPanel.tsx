// The tray panel: a main card with the client apps (current provider, quota) and, for the
// app under the pointer, a side card with its providers to switch to. The application
// computes everything; the page draws it, measures itself and reports the cards' rectangles.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { trayPanelApi } from "../lib/api/trayPanel";
import { initialLanguage, storedLanguage, type Language } from "../lib/language";
import { appEvents } from "../lib/events";
import { watchKeyboardUse } from "../lib/views";
import { ProviderIcon } from "../components/ProviderIcon";
import en from "../i18n/locales/tray/en";
import zh from "../i18n/locales/tray/zh";
import zhTW from "../i18n/locales/tray/zh-TW";
import ja from "../i18n/locales/tray/ja";
import ko from "../i18n/locales/tray/ko";
import ru from "../i18n/locales/tray/ru";
import tr from "../i18n/locales/tray/tr";
import {
  caretAtEdge, cardLimits, cssPlacement, emphasisParts, escapeStep, filterRows, inWindow, isAiming, isNewerPlacement, languageAtShow, layoutReport, needsSearch,
  nextFocus, PanelStateKeeper, pixelRatio, planCards, readWithRetry, resetsInText, sameReport, visibleRows, windowSize, withoutFeedback,
  type LayoutReport, type Measured, type PanelApp, type PanelState, type Placement, type Point, type Quota,
} from "./panelLogic";

const pageTexts: Record<Language, typeof en> = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr };

/** The language the panel starts in: the stored one when it is one of ours, else the browser's (as the main page picks it). */
function startLanguage(): Language {
  return initialLanguage(storedLanguage(), typeof navigator !== "undefined" ? navigator.language : null);
}

/** The panel's texts in the language it would start in now. */
export function ownTexts(): typeof en {
  return pageTexts[startLanguage()] ?? zh;
}

// The theme the user chose explicitly; null follows the system.
function chosenDark(): boolean | null {
  try {
    const t = localStorage.getItem("quvix-theme");
    if (t === "dark") return true;
    if (t === "light") return false;
  } catch {
    /* none chosen */
  }
  return null;
}

function applyTheme() {
  const dark = chosenDark() ?? window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  document.documentElement.classList.toggle("dark", dark);
  document.documentElement.classList.toggle("light", !dark);
}

const FOCUSABLE = "button:not([disabled]), input, [tabindex='0']";
const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function QuotaBlock({ quota, placement, compact }: { quota: Quota; placement: Placement; compact?: boolean }) {
  const lines = quota.lines.slice(0, compact ? 2 : 3);
  const now = Date.now();
  return (
    <div className="mt-1 space-y-1" data-testid="quota">
      {lines.map((line, i) => {
        const reset = resetsInText(line.resetsAt, now, placement.texts);
        const [before, marked, after] = emphasisParts(line.text, line.emphasis);
        return (
          <div key={i} className="text-xs">
            <div className={line.warn ? "text-warning-text" : "text-fg-2"}>
              {before}
              {marked && <strong className="font-semibold text-fg-1">{marked}</strong>}
              {after}
            </div>
            {line.left !== null && (
              <div className="h-1 rounded-sm bg-line">
                <div className={`h-1 rounded-sm ${line.warn ? "bg-[var(--warning)]" : "bg-[var(--chart-usage)]"}`}
                     style={{ width: `${Math.max(line.left, 2)}%` }} />
              </div>
            )}
            {reset && <div className="text-fg-3">{reset}</div>}
          </div>
        );
      })}
      {quota.resetCredits !== null && quota.resetCredits > 0 && (
        <div className="text-xs text-fg-3" data-testid="reset-credits">
          {placement.texts.resetCredits.replace("{count}", String(quota.resetCredits))}
        </div>
      )}
      {quota.note && <div className="text-xs text-warning-text">{quota.note}</div>}
    </div>
  );
}

export function TrayPanel() {
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [state, setState] = useState<PanelState | null>(null);
  const [openApp, setOpenApp] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [failed, setFailed] = useState(false);
  const [measured, setMeasured] = useState<Measured>({ main: 0, sub: null, rowTop: 0 });
  const [, setTick] = useState(0);
  const rerender = useCallback(() => setTick((t) => t + 1), []);
  const lastSeq = useRef(0);
  const lastReport = useRef<LayoutReport | null>(null);
  const stateKeeper = useRef(new PanelStateKeeper());
  const shownOnce = useRef(false);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const aimTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const aimTarget = useRef<string | null>(null);
  const points = useRef<Point[]>([]);
  const focusSideFirst = useRef(false);
  const mainRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const mainScrollRef = useRef<HTMLDivElement>(null);
  const rowRefs = useRef(new Map<string, HTMLDivElement>());
  const [language, setLanguage] = useState<Language>(startLanguage);
  const texts = pageTexts[language] ?? zh;
  // The document speaks the panel's language, so its text is drawn with that language's glyphs
  // and read out in it.
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  const cancelTimers = () => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    if (aimTimer.current) clearTimeout(aimTimer.current);
    hoverTimer.current = null;
    aimTimer.current = null;
  };

  const readState = useCallback(async () => {
    try {
      // A read can meet the application busy with the switch it reports.
      const next = stateKeeper.current.take(await readWithRetry(() => trayPanelApi.state<PanelState>()));
      if (next) setState(next);
      setFailed(false);
    } catch (e) {
      console.error("[TrayPanel] 读取托盘面板数据失败", e);
      setFailed(true);
    }
  }, []);

  const takePlacement = useCallback(
    async (value: unknown) => {
      const p = value as Placement | null;
      if (!p || !isNewerPlacement(p.seq, lastSeq.current)) return;
      lastSeq.current = p.seq;
      // A language chosen in the main window since the last show is taken up now.
      setLanguage((current) => languageAtShow(current, storedLanguage()));
      cancelTimers();
      setOpenApp(null);
      setSearch("");
      // A message about an earlier action is not news at a new show.
      setState(withoutFeedback);
      const read = readState();
      // The first show waits a moment for the data, so the panel does not open empty.
      if (!shownOnce.current) await Promise.race([read, delay(100)]);
      if (lastSeq.current !== p.seq) return; // a newer show arrived meanwhile
      shownOnce.current = true;
      lastReport.current = null;
      setPlacement(p);
    },
    [readState],
  );

  useEffect(() => {
    const offShow = appEvents.listen("tray-panel-show", (p) => void takePlacement(p));
    const offChanged = appEvents.listen("tray-panel-changed", () => void readState());
    void readWithRetry(() => trayPanelApi.placement()).then((p) => takePlacement(p)).catch(() => undefined);
    return () => {
      offShow();
      offChanged();
    };
  }, [takePlacement, readState]);

  // The theme follows the user's choice and, without one, the system; both live.
  useEffect(() => {
    applyTheme();
    const media = window.matchMedia?.("(prefers-color-scheme: dark)");
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === "quvix-theme") {
        applyTheme();
        rerender();
      }
    };
    const onSystem = () => applyTheme();
    window.addEventListener("storage", onStorage);
    media?.addEventListener("change", onSystem);
    return () => {
      window.removeEventListener("storage", onStorage);
      media?.removeEventListener("change", onSystem);
    };
  }, [rerender]);

  // A move to a monitor of another pixel ratio changes every length: measure and report again.
  useEffect(() => {
    let query: MediaQueryList | null = null;
    const onChange = () => {
      rerender();
      watch();
    };
    const watch = () => {
      query?.removeEventListener("change", onChange);
      query = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`) ?? null;
      query?.addEventListener("change", onChange);
    };
    watch();
    return () => query?.removeEventListener("change", onChange);
  }, [rerender]);

  // Cards that change size on their own (a late font, a scroll bar) are measured again.
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => rerender());
    if (mainRef.current) observer.observe(mainRef.current);
    if (subRef.current) observer.observe(subRef.current);
    return () => observer.disconnect();
  }, [placement, openApp, state, rerender]);

  const ratio = placement ? pixelRatio(placement, window.devicePixelRatio || 1) : 1;
  const css = placement ? cssPlacement(placement, ratio) : null;
  const plan = css ? planCards(css, { ...measured, sub: openApp ? (measured.sub ?? 0) : null }) : null;

  // Measure after every render; report the cards when they changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (!placement || !css || !plan || !mainRef.current) return;
    const main = mainRef.current.offsetHeight;
    const sub = subRef.current ? subRef.current.offsetHeight : null;
    const row = openApp ? rowRefs.current.get(openApp) : undefined;
    const rowTop = row ? row.offsetTop - (mainScrollRef.current?.scrollTop ?? 0) : 0;
    if (main !== measured.main || sub !== measured.sub || rowTop !== measured.rowTop) {
      setMeasured({ main, sub, rowTop });
      return;
    }
    const report = layoutReport(css, planCards(css, measured), ratio, chosenDark());
    if (sameReport(lastReport.current, report)) return;
    const first = lastReport.current === null;
    lastReport.current = report;
    const send = () => {
      if (lastSeq.current === report.seq && lastReport.current === report)
        void trayPanelApi.layout(report).catch(() => undefined);
    };
    // Windows repaints the clipped window a little late: later reports of a show wait two frames.
    if (!first && placement.platform === "windows" && placement.layout !== "floating")
      requestAnimationFrame(() => requestAnimationFrame(send));
    else send();
  });

  const act = (id: string) => void trayPanelApi.action(id).catch(() => undefined);
  const hide = () => void trayPanelApi.hide().catch(() => undefined);

  // Opens the side card of `target` (null closes it). With one open, the switch waits while
  // the pointer heads for the open card, and happens once it stops doing so or rests.
  const track = (e: { clientX: number; clientY: number }) => {
    const last = points.current[points.current.length - 1];
    if (last && last.x === e.clientX && last.y === e.clientY) return;
    points.current = [...points.current, { x: e.clientX, y: e.clientY }].slice(-3);
  };

  // Enter and leave arrive before the move that caused them: their point is kept first.
  const aimAt = (target: string | null, e?: { clientX: number; clientY: number }) => {
    if (e) track(e);
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
    if (!openApp) {
      if (target) hoverTimer.current = setTimeout(() => setOpenApp(target), 50);
      return;
    }
    aimTarget.current = target;
    if (target === openApp) {
      if (aimTimer.current) clearTimeout(aimTimer.current);
      aimTimer.current = null;
      return;
    }
    if (aimTimer.current) return; // a check is running; it takes the newest target
    let lastSeen: Point | null = null;
    const check = () => {
      aimTimer.current = null;
      const card = subRef.current?.getBoundingClientRect();
      const newest = points.current[points.current.length - 1] ?? null;
      const rested = lastSeen !== null && newest !== null && newest.x === lastSeen.x && newest.y === lastSeen.y;
      const side = placement?.side ?? "right";
      // A fast move may land on the card in one step: being there is the end of aiming at it.
      const onCard = !!card && !!newest && newest.x >= card.left && newest.x < card.right && newest.y >= card.top &&
        newest.y < card.bottom;
      if (onCard) return;
      if (!card || rested || !isAiming(points.current, card, side)) {
        setOpenApp(aimTarget.current);
        setSearch("");
        return;
      }
      lastSeen = newest;
      aimTimer.current = setTimeout(check, 120);
    };
    check();
  };

  const onKey = useCallback(
    (e: KeyboardEvent) => {
      if (!placement) return;
      const active = document.activeElement as HTMLElement | null;
      if (e.key === "Escape") {
        const step = escapeStep(search, openApp);
        if (step === "clearSearch") setSearch("");
        else if (step === "closeCard") setOpenApp(null);
        else hide();
        return;
      }
      if (e.key === "ArrowUp" || e.key === "ArrowDown") {
        const card = active && subRef.current?.contains(active) ? subRef.current : mainRef.current;
        if (!card) return;
        const items = Array.from(card.querySelectorAll<HTMLElement>(FOCUSABLE));
        const next = nextFocus(items.length, active ? items.indexOf(active) : -1, e.key === "ArrowDown");
        if (next >= 0) {
          e.preventDefault();
          items[next].focus();
        }
        return;
      }
      const towards = placement.side === "right" ? "ArrowRight" : "ArrowLeft";
      const back = placement.side === "right" ? "ArrowLeft" : "ArrowRight";
      // The caret of the search field keeps its arrows until it stands at the end the way back
      // points to: one more press there leaves the field for the app row.
      if (active instanceof HTMLInputElement && active.type !== "checkbox") {
        const leaving = e.key === back && !!subRef.current?.contains(active) &&
          caretAtEdge(back, active.value.length, active.selectionStart, active.selectionEnd);
        if (!leaving) return;
      }
      const app = active?.dataset.app;
      if (e.key === towards && app && state?.apps.some((a) => a.app === app && !a.addId)) {
        e.preventDefault();
        cancelTimers();
        focusSideFirst.current = true;
        if (openApp === app) rerender();
        else setOpenApp(app);
      } else if (e.key === back && openApp && active && subRef.current?.contains(active)) {
        e.preventDefault();
        rowRefs.current.get(openApp)?.focus();
      }
    },
    [placement, search, openApp, state, rerender],
  );

  useEffect(() => {
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onKey]);

  // Focus rings show after a move by keyboard, as on the main page.
  useEffect(() => watchKeyboardUse(), []);

  // The arrow that opened the side card moves the focus into it.
  useEffect(() => {
    if (!focusSideFirst.current || !subRef.current) return;
    focusSideFirst.current = false;
    subRef.current.querySelector<HTMLElement>(FOCUSABLE)?.focus();
  });

  useEffect(() => () => cancelTimers(), []);

  // The panel's sheet picks the card surface from the placement's glass and layout.
  useEffect(() => {
    if (!placement) return;
    const root = document.documentElement;
    root.setAttribute("data-glass", placement.glass);
    root.setAttribute("data-layout", placement.layout);
  }, [placement]);

  if (!placement || !css || !plan) return null;
  const t = placement.texts;
  const app: PanelApp | undefined = state?.apps.find((a) => a.app === openApp);
  const rows = app ? visibleRows(app.rows) : [];
  const shown = app ? filterRows(rows, search) : [];
  const limits = cardLimits(css);
  const size = windowSize(plan);
  const mainAt = inWindow(plan, plan.main);
  const subAt = plan.sub ? inWindow(plan, plan.sub) : null;
  // Joined cards share one outline: the corners where they meet are square.
  const radius = css.radius || 12;
  const joined = css.layout === "joined" && !!app;
  const corners = (outer: "left" | "right"): CSSProperties =>
    outer === "left"
      ? { borderRadius: `${radius}px 0 0 ${radius}px` }
      : { borderRadius: `0 ${radius}px ${radius}px 0` };
  const mainCorners: CSSProperties = joined ? corners(placement.side === "right" ? "left" : "right") : { borderRadius: radius };
  const subCorners: CSSProperties = joined ? corners(placement.side === "right" ? "right" : "left") : { borderRadius: radius };

  return (
    <div className="relative text-fg-1" data-testid="tray-window" data-platform={placement.platform} data-side={placement.side}
         style={{ width: size.width, height: size.height }}
         onMouseMove={track}
         onMouseDown={(e) => {
           // A press on the see-through part around the cards.
           if (e.target !== e.currentTarget) return;
           if (openApp) setOpenApp(null);
           else hide();
         }}>
      <div ref={mainRef} data-testid="tray-main" className="tray-card tray-main absolute"
           style={{ left: mainAt.x, top: mainAt.y, width: css.mainWidth, maxHeight: limits.main, ...mainCorners }}
           onMouseLeave={(e) => aimAt(null, e)}>
        <div ref={mainScrollRef} className="tray-scroll p-2">
        <div className="flex items-center justify-between px-1 pb-2 text-strong" onMouseEnter={(e) => aimAt(null, e)}>
          <span className="font-semibold">QuvixHub</span>
          <button type="button" aria-label={t.settings} title={t.settings} onClick={() => act("nav:settings:general")}>⚙</button>
        </div>
        {!state && !failed && (
          <div className="flex items-center gap-2 p-2 text-body text-fg-3" role="status" data-testid="tray-loading">
            <span aria-hidden className="h-3.5 w-3.5 animate-spin rounded-full border-2 border-fg-3 border-t-transparent" />
            {texts.loading}
          </div>
        )}
        {failed && !state && <div className="p-2 text-body text-danger-text">{texts.readFailed}</div>}
        {state?.problems.map((p) => (
          <button key={p.id} type="button" className="block w-full rounded-sm p-1 text-left text-body text-warning-text"
                  onMouseEnter={(e) => aimAt(null, e)} onClick={() => act(p.id)}>{p.text}</button>
        ))}
        {state?.feedback && (
          <div className="p-1 text-body text-fg-2" data-testid="feedback" onMouseEnter={(e) => aimAt(null, e)}>{state.feedback}</div>
        )}
        {state?.apps.map((a) => (
          <div key={a.app} data-testid={`app-${a.app}`} data-app={a.app} role="button" tabIndex={0}
               ref={(el) => {
                 if (el) rowRefs.current.set(a.app, el);
                 else rowRefs.current.delete(a.app);
               }}
               className={`rounded-sm p-1 ${openApp === a.app ? "bg-selected" : ""}`}
               onMouseEnter={(e) => aimAt(a.addId ? null : a.app, e)}
               // Off a row the pointer points at no app, even while still inside the card's margin.
               onMouseLeave={(e) => aimAt(null, e)}
               onClick={() => {
                 cancelTimers();
                 if (a.addId) act(a.addId);
                 else setOpenApp(openApp === a.app ? null : a.app);
               }}
               onKeyDown={(e) => {
                 if (e.key !== "Enter" && e.key !== " ") return;
                 e.preventDefault();
                 if (a.addId) act(a.addId);
                 else setOpenApp(openApp === a.app ? null : a.app);
               }}>
            <div className="flex justify-between text-body">
              <span className="font-medium">{a.name}</span>
              <span className="text-fg-3">{a.addId ? a.addText : a.current ?? ""}</span>
            </div>
            {a.attention && <div className="text-xs text-warning-text">{a.attention}</div>}
            {a.quota && <QuotaBlock quota={a.quota} placement={placement} />}
          </div>
        ))}
        <div className="mt-2 border-t border-line pt-2 text-body" onMouseEnter={(e) => aimAt(null, e)}>
          <label className="flex items-center justify-between px-1">
            <span>{t.lightweightMode}</span>
            <input type="checkbox" role="switch" checked={state?.lightweight ?? false}
                   onChange={() => act("lightweight_mode")} />
          </label>
          <button type="button" className="block w-full p-1 text-left" onClick={() => act("open_usage_logs")}>{t.usageLogs}</button>
          <button type="button" className="block w-full p-1 text-left" onClick={() => act("show_main")}>{t.openMain}</button>
          <button type="button" className="block w-full p-1 text-left" title={state?.quitHint ?? undefined}
                  onClick={() => act("quit")}>{t.quit}</button>
        </div>
        </div>
      </div>
      {app && subAt && (
        <div ref={subRef} data-testid="tray-side" className="tray-card tray-side absolute"
             style={{ left: subAt.x, top: subAt.y, width: css.subWidth, maxHeight: limits.sub, ...subCorners }}
             onMouseEnter={(e) => aimAt(openApp, e)}>
          <div className="tray-scroll p-2">
          <div key={openApp} className="tray-swap">
          <div className="px-1 pb-1 text-body font-semibold">{app.name} · {app.header ?? t.switchProvider}</div>
          {needsSearch(rows) && (
            <input className="mb-1 w-full rounded-control border border-input px-1 text-body" value={search}
                   placeholder={t.searchPlaceholder} onChange={(e) => setSearch(e.target.value)} />
          )}
          {shown.length === 0 && search && <div className="p-1 text-body text-fg-3">{t.noMatch}</div>}
          {!search && !rows.some((r) => r.kind === "provider") && (
            <div className="p-1 text-body text-fg-3">{texts.noProviders}</div>
          )}
          {shown.map((r, i) =>
            r.kind === "separator" ? (
              <hr key={`sep-${i}`} className="my-1 border-line" />
            ) : r.kind === "label" ? (
              <div key={r.id} className="px-1 text-xs text-fg-3">{r.text}</div>
            ) : (
              <button key={r.id} type="button" disabled={!r.enabled} data-row={r.id}
                      className="block w-full rounded-sm p-1 text-left text-body disabled:opacity-50"
                      onClick={() => act(r.id)}>
                <span className="inline-flex items-center gap-1 align-middle">
                  {r.checked ? <span aria-hidden>✓</span> : r.provider && (
                    <ProviderIcon icon={r.provider.icon ?? undefined} name={r.provider.name} color={r.provider.iconColor ?? undefined} size={16} />
                  )}
                  {r.text}
                </span>
                {r.provider?.hint && !r.text.includes(r.provider.hint) && (
                  <span className="ml-1 text-xs text-fg-3">{r.provider.hint}</span>
                )}
                {r.checked && r.kind === "provider" && <span className="ml-1 text-xs text-success-text">{t.inUse}</span>}
                {r.provider?.quota && <QuotaBlock quota={r.provider.quota} placement={placement} compact />}
              </button>
            ),
          )}
          </div>
          </div>
        </div>
      )}
    </div>
  );
}
