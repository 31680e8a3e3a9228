// The tray panel: a main card with the client apps (current provider, quota) and, for the
// app under the pointer, a side card with its providers to switch to. The application
// computes everything; the page draws it, measures itself and reports the cards' rectangles.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { invoke } from "../lib/transport";
import { appEvents } from "../lib/events";
import en from "../i18n/locales/tray/en";
import zh from "../i18n/locales/tray/zh";
import zhTW from "../i18n/locales/tray/zh-TW";
import ja from "../i18n/locales/tray/ja";
import ko from "../i18n/locales/tray/ko";
import ru from "../i18n/locales/tray/ru";
import tr from "../i18n/locales/tray/tr";
import {
  filterRows, isNewerPlacement, layoutReport, needsSearch, resetsInText, sameReport, visibleRows,
  type LayoutReport, type PanelApp, type PanelState, type Placement, type Quota,
} from "./panelLogic";

const pageTexts: Record<string, typeof en> = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr };

function ownTexts(): typeof en {
  let lang = "zh";
  try {
    lang = localStorage.getItem("language") ?? navigator.language ?? "zh";
  } catch {
    /* storage refused: the default */
  }
  return pageTexts[lang] ?? pageTexts[lang.slice(0, 2)] ?? zh;
}

function isDark(): boolean | null {
  try {
    const t = localStorage.getItem("quvix-theme");
    if (t === "dark") return true;
    if (t === "light") return false;
  } catch {
    /* none chosen */
  }
  return null;
}

function QuotaBlock({ quota, placement, compact }: { quota: Quota; placement: Placement; compact?: boolean }) {
  const lines = quota.lines.slice(0, compact ? 2 : 3);
  const now = Date.now();
  return (
    <div className="mt-1 space-y-1" data-testid="quota">
      {lines.map((line, i) => {
        const reset = resetsInText(line.resetsAt, now, placement.texts);
        return (
          <div key={i} className="text-xs">
            <div className={line.warn ? "text-orange-500" : "text-fg-2"}>{line.text}</div>
            {line.left !== null && (
              <div className="h-1 rounded bg-line">
                <div className={`h-1 rounded ${line.warn ? "bg-orange-500" : "bg-blue-500"}`}
                     style={{ width: `${Math.max(line.left, 2)}%` }} />
              </div>
            )}
            {reset && <div className="text-fg-3">{reset}</div>}
          </div>
        );
      })}
      {quota.resetCredits !== null && quota.resetCredits > 0 && (
        <div className="text-xs text-fg-3">
          {placement.texts.resetCredits.replace("{count}", String(quota.resetCredits))}
        </div>
      )}
      {quota.note && <div className="text-xs text-orange-500">{quota.note}</div>}
    </div>
  );
}

export function TrayPanel() {
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [state, setState] = useState<PanelState | null>(null);
  const [openApp, setOpenApp] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [failed, setFailed] = useState(false);
  const lastSeq = useRef(0);
  const lastReport = useRef<LayoutReport | null>(null);
  const lastStateText = useRef("");
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelHover = () => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
  };
  const mainRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const texts = ownTexts();

  const readState = useCallback(async () => {
    try {
      const next = await invoke<PanelState>("tray_panel_state");
      const text = JSON.stringify(next);
      if (text !== lastStateText.current) {
        lastStateText.current = text;
        setState(next);
      }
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
      setOpenApp(null);
      setSearch("");
      await readState();
      if (lastSeq.current !== p.seq) return; // a newer show arrived meanwhile
      lastReport.current = null;
      setPlacement(p);
    },
    [readState],
  );

  useEffect(() => {
    const offShow = appEvents.listen("tray-panel-show", (p) => void takePlacement(p));
    const offChanged = appEvents.listen("tray-panel-changed", () => void readState());
    void invoke("tray_panel_placement").then((p) => takePlacement(p)).catch(() => undefined);
    return () => {
      offShow();
      offChanged();
    };
  }, [takePlacement, readState]);

  // Measure after every render and report the cards when they changed.
  useLayoutEffect(() => {
    if (!placement || !mainRef.current) return;
    const ratio = placement.platform === "macos" ? 1 : window.devicePixelRatio / (placement.scaleFactor || 1);
    const report = layoutReport(placement, mainRef.current.offsetHeight,
                                subRef.current ? subRef.current.offsetHeight : null, ratio, isDark());
    if (sameReport(lastReport.current, report)) return;
    lastReport.current = report;
    void invoke("tray_panel_layout", { layout: report }).catch(() => undefined);
  });

  const act = (id: string) => void invoke("tray_panel_action", { id }).catch(() => undefined);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (search) setSearch("");
      else if (openApp) setOpenApp(null);
      else void invoke("tray_panel_hide").catch(() => undefined);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [search, openApp]);

  if (!placement) return null;
  const t = placement.texts;
  const app: PanelApp | undefined = state?.apps.find((a) => a.app === openApp);
  const rows = app ? visibleRows(app.rows) : [];
  const shown = app ? filterRows(rows, search) : [];
  const mainLeft = placement.side === "right" ? 0 : placement.subWidth + placement.gap;
  const subLeft = placement.side === "right" ? placement.mainWidth + placement.gap : 0;
  const anchored = placement.edge === "top" ? { top: 0 } : { bottom: 0 };

  return (
    <div className="relative text-fg-1" style={{ width: placement.mainWidth + placement.gap + placement.subWidth }}>
      <div ref={mainRef} data-testid="tray-main" className="absolute rounded-lg border border-line bg-app p-2 shadow"
           style={{ left: mainLeft, width: placement.mainWidth, maxHeight: 620, overflowY: "auto", ...anchored,
                    borderRadius: placement.radius }}>
        <div className="flex items-center justify-between px-1 pb-2">
          <span className="font-semibold">QuvixHub</span>
          <button type="button" aria-label={t.settings} title={t.settings} onClick={() => act("nav:settings:general")}>⚙</button>
        </div>
        {!state && !failed && <div className="p-2 text-sm text-fg-3" role="status">{texts.loading}</div>}
        {failed && !state && <div className="p-2 text-sm text-orange-500">{texts.readFailed}</div>}
        {state?.problems.map((p) => (
          <button key={p.id} type="button" className="block w-full rounded p-1 text-left text-sm text-orange-500"
                  onClick={() => act(p.id)}>{p.text}</button>
        ))}
        {state?.feedback && <div className="p-1 text-sm text-fg-2" data-testid="feedback">{state.feedback}</div>}
        {state?.apps.map((a) => (
          <div key={a.app} data-testid={`app-${a.app}`} role="button" tabIndex={0}
               className={`rounded p-1 ${openApp === a.app ? "bg-line" : ""}`}
               onMouseEnter={() => {
                 // Hovering opens the card after 50 ms, but only while none is open.
                 if (a.addId || openApp) return;
                 cancelHover();
                 hoverTimer.current = setTimeout(() => setOpenApp(a.app), 50);
               }}
               onMouseLeave={cancelHover}
               onClick={() => {
                 cancelHover();
                 if (a.addId) act(a.addId);
                 else setOpenApp(openApp === a.app ? null : a.app);
               }}>
            <div className="flex justify-between text-sm">
              <span className="font-medium">{a.name}</span>
              <span className="text-fg-3">{a.addId ? a.addText : a.current ?? ""}</span>
            </div>
            {a.attention && <div className="text-xs text-orange-500">{a.attention}</div>}
            {a.quota && <QuotaBlock quota={a.quota} placement={placement} />}
          </div>
        ))}
        <div className="mt-2 border-t border-line pt-2 text-sm">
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
      {app && (
        <div ref={subRef} data-testid="tray-side" className="absolute rounded-lg border border-line bg-app p-2 shadow"
             style={{ left: subLeft, width: placement.subWidth, maxHeight: 540, overflowY: "auto", ...anchored,
                      borderRadius: placement.radius }}>
          <div className="px-1 pb-1 text-sm font-semibold">{app.name} · {app.header ?? t.switchProvider}</div>
          {needsSearch(rows) && (
            <input className="mb-1 w-full rounded border border-line px-1 text-sm" value={search}
                   placeholder={t.searchPlaceholder} onChange={(e) => setSearch(e.target.value)} />
          )}
          {shown.length === 0 && search && <div className="p-1 text-sm text-fg-3">{t.noMatch}</div>}
          {!search && !rows.some((r) => r.kind === "provider") && (
            <div className="p-1 text-sm text-fg-3">{texts.noProviders}</div>
          )}
          {shown.map((r, i) =>
            r.kind === "separator" ? (
              <hr key={`sep-${i}`} className="my-1 border-line" />
            ) : r.kind === "label" ? (
              <div key={r.id} className="px-1 text-xs text-fg-3">{r.text}</div>
            ) : (
              <button key={r.id} type="button" disabled={!r.enabled} data-row={r.id}
                      className="block w-full rounded p-1 text-left text-sm disabled:opacity-50"
                      onClick={() => act(r.id)}>
                <span>{r.checked ? "✓ " : ""}{r.text}</span>
                {r.provider?.hint && !r.text.includes(r.provider.hint) && (
                  <span className="ml-1 text-xs text-fg-3">{r.provider.hint}</span>
                )}
                {r.checked && r.kind === "provider" && <span className="ml-1 text-xs text-blue-500">{t.inUse}</span>}
                {r.provider?.quota && <QuotaBlock quota={r.provider.quota} placement={placement} compact />}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}
