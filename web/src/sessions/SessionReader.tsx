// The session reader: one session as a conversation, with find, outline, filters, export and resume.
import { StepGlyph } from "./glyphs";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { sessionsApi, settingsApi, usageApi } from "../lib/api";
import { queryKeys } from "../lib/queryKeys";
import { errorText } from "../lib/errorText";
import { downloadFile, noNativeDialog } from "../lib/files";
import { ErrorNote } from "../components/ErrorNote";
import { useSettingsQuery } from "../lib/useSettings";
import { toast } from "../components/toast";
import { AppIcon, IconBack, IconClose, IconCopy, IconMore, IconSearch } from "../components/icons";
import { Button, cx } from "../components/ui";
import type { SessionListEntry } from "./types";
import { buildTurnIndex, buildTurns, toolSteps, stepFailed, type Step, type Turn } from "./transcript";
import { styleFor } from "./styles";
import { buildRows, estimateRowHeight, rowForMatch, turnJump, type Row, type ViewFilter } from "./rows";
import { matchForNumber, matchNumberForMessage, searchTranscript, stepMatch } from "./search";
import {
  bottomState, cdAndResume, compactCount, latestShown, displayCurrency, exportFileName, flashScheduler, formatMoney, numberLocale, outlinePreview, readerTitle, sessionMarkdown,
  sessionTimes, timeRange, turnMarkdown, clockTime,
} from "./readerLogic";
import { sessionFacts } from "../lib/apps";
import { deleteHintKey, isDeletable, storageGet, storageSet } from "./listLogic";
import type { TranscriptView } from "./hooks";
import { PathChip } from "./parts";
import type { UsageDisplaySettings } from "../usage/usageStats";
import { ReaderRow, type RowEnv } from "./ReaderRows";
import { copyText, Menu, MenuCheck, MenuItem, VirtualList, type VirtualListHandle } from "./ui";

const EXPAND_KEY = "tandro.sessionReader.expandTimelines";
const OUTLINE_KEY = "tandro.sessionReader.outline";
const ICON_BUTTON = "inline-flex h-control-sm items-center rounded-control px-2 text-fg-2 hover:bg-subtle hover:text-fg-1";

export interface ReaderProps {
  entry: SessionListEntry;
  appName: string;
  transcript: TranscriptView;
  listQuery: string;
  initialFind?: { query: string; messageIndex: number };
  terminalLabel?: string;
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  onBack: () => void;
  onLaunch: () => void;
  onTerminalSettings?: () => void;
  onDelete: () => void;
  backRef: React.RefObject<HTMLButtonElement | null>;
}

interface OutlineEntry { turn: Turn; steps: number; failed: boolean }

// The rows that speak for the assistant: the first of a turn carries its header, and an outline
// reply without a final row goes to it.
const isAssistantSide = (r: Row) => r.type === "timeline" || r.type === "step" || r.type === "final" || r.type === "injected";

export function SessionReader(p: ReaderProps) {
  const { t, i18n } = useTranslation();
  const e = p.entry;
  const appId = e.providerId;
  const sourcePath = e.sourcePath ?? "";
  const locale = numberLocale(i18n.language);
  const settings = useSettingsQuery();
  const currency = useMemo(() => displayCurrency((settings.data as { usageDisplay?: UsageDisplaySettings } | undefined)?.usageDisplay), [settings.data]);
  const usage = useQuery({
    queryKey: queryKeys.usage.session(appId, e.sessionId),
    queryFn: () => usageApi.getSessionUsageSummary(appId as never, e.sessionId) as Promise<Record<string, number>>,
    refetchInterval: 30_000,
    refetchIntervalInBackground: false,
    retry: false,
  });

  // Path chips name the home folder "~/" wherever it is (not only under /home or /Users).
  const home = useQuery({ queryKey: queryKeys.sessions.home, queryFn: settingsApi.homeDir, staleTime: Infinity, retry: false });

  const [filter, setFilter] = useState<ViewFilter>("all");
  const [expandAll, setExpandAllState] = useState(() => storageGet(EXPAND_KEY) === "1");
  const [showInjected, setShowInjected] = useState(false);
  const [includeThinking, setIncludeThinking] = useState(false);
  const [turnOverrides, setTurnOverrides] = useState<Record<string, boolean>>({});
  const [stepOverrides, setStepOverrides] = useState<Record<string, boolean>>({});
  const [findOpen, setFindOpen] = useState(!!p.initialFind?.query);
  const [findQuery, setFindQuery] = useState(p.initialFind?.query ?? "");
  const [matchNo, setMatchNo] = useState(1);
  const [flashKey, setFlashKey] = useState<string | null>(null);
  const [atBottom, setAtBottom] = useState<boolean | null>(null);
  const [outlineOpen, setOutlineOpen] = useState(() => storageGet(OUTLINE_KEY) !== "false");
  const [firstVisible, setFirstVisible] = useState(0);
  const [settledRow, setSettledRow] = useState(0);
  const outlineEntries = useRef(new Map<string, HTMLDivElement>());
  const list = useRef<VirtualListHandle>(null);
  const findInput = useRef<HTMLInputElement>(null);
  const findButton = useRef<HTMLButtonElement>(null);

  const state = p.transcript.state;
  const messages = useMemo(() => state?.messages ?? [], [state]);
  const turns = useMemo(() => buildTurns(messages, appId), [messages, appId]);
  const turnIndex = useMemo(() => state?.header?.turns?.length ? state.header.turns : buildTurnIndex(turns), [state, turns]);
  const style = styleFor(appId);
  const title = readerTitle(e, turnIndex);
  const failed = !!p.transcript.error;
  const deferredFind = useDeferredValue(findQuery.trim());
  const search = useMemo(() => (findOpen && deferredFind ? searchTranscript(turns, deferredFind, appId, t, e.projectDir) : undefined),
    [findOpen, deferredFind, turns, appId, t, e.projectDir]);
  const rows = useMemo(() => buildRows(turns, { filter, expandAll, turnOverrides, stepOverrides, search, showInjected }),
    [turns, filter, expandAll, turnOverrides, stepOverrides, search, showInjected]);
  const highlight = findOpen && findQuery.trim() ? findQuery.trim() : p.listQuery.trim();
  const currentMatch = search ? matchForNumber(search, matchNo) : undefined;
  const currentRow = currentMatch ? rowForMatch(rows, currentMatch) : -1;
  const currentKey = currentRow >= 0 ? rows[currentRow].key : null;

  useEffect(() => {
    if (currentRow >= 0) list.current?.scrollToIndex(currentRow, "center");
  }, [currentRow, matchNo]);

  // An initial find with a message index moves, once the transcript is complete, to that message's match.
  const initialDone = useRef(false);
  useEffect(() => {
    if (initialDone.current || !p.initialFind || !state?.done || !search) return;
    initialDone.current = true;
    setMatchNo(matchNumberForMessage(search, turns, p.initialFind.messageIndex));
  }, [state?.done, search, turns, p.initialFind]);

  const setExpandAll = (v: boolean) => {
    setExpandAllState(v);
    storageSet(EXPAND_KEY, v ? "1" : "0");
    setTurnOverrides({});
    setStepOverrides({});
  };

  const flash = useMemo(() => flashScheduler(setFlashKey), []);
  const jumpTo = useCallback((index: number) => {
    if (index < 0) return;
    list.current?.scrollToIndex(index, "start");
    flash(rows[index].key);
  }, [rows, flash]);

  // j / k walk the turns from the first visible row.
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.ctrlKey || ev.metaKey || ev.altKey || (ev.key !== "j" && ev.key !== "k")) return;
      const target = ev.target as HTMLElement | null;
      // Keys typed into a field, a menu or any dialog (the image viewer, a sheet) are theirs.
      if (target?.closest("input, textarea, select, [contenteditable=true], [role=menu], [role=dialog], dialog")) return;
      const index = turnJump(rows, firstVisible, ev.key === "j" ? 1 : -1);
      if (index >= 0) {
        ev.preventDefault();
        jumpTo(index);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [rows, firstVisible, jumpTo]);

  const exportOptions = { appId, appName: p.appName, projectDir: e.projectDir, includeThinking, locale, currency, t };
  const markdown = () => sessionMarkdown(title, turns, exportOptions);
  const copyMarkdown = () => void copyText(markdown(), t("sessionManager.reader.conversationCopied"));
  const exportFile = async () => {
    const name = exportFileName(title, e.sessionId);
    const text = markdown();
    try {
      const path = await sessionsApi.exportMarkdown(name, text);
      if (typeof path === "string" && path) toast.success(t("sessionManager.reader.exported", { path }));
    } catch (err) {
      // No save dialog here (a plain browser): the browser saves the same text as a download.
      if (!noNativeDialog(err)) return toast.error(t("sessionManager.reader.exportFailed", { error: errorText(err) }));
      downloadFile(name, text, "text/markdown;charset=utf-8");
      toast.success(t("sessionManager.reader.downloaded", { name }));
    }
  };

  const firstAssistantRow = useMemo(() => {
    const out = new Set<string>();
    const seen = new Set<string>();
    for (const r of rows) {
      if (seen.has(r.turn.key)) continue;
      if (isAssistantSide(r)) {
        out.add(r.key);
        seen.add(r.turn.key);
      }
    }
    return out;
  }, [rows]);

  const env: RowEnv = {
    appId, sourcePath, projectDir: e.projectDir, home: home.data ?? undefined, highlight, style, appName: p.appName, locale, currency, messages, firstAssistantRow, filter,
    flashKey, currentKey,
    toggleTurn: (turn, v) => setTurnOverrides((o) => ({ ...o, [turn.key]: v })),
    toggleStep: (step: Step, v) => setStepOverrides((o) => ({ ...o, [step.id]: v })),
    copyTurn: (turn) => void copyText(turnMarkdown(turn, exportOptions), t("sessionManager.reader.turnCopied")),
  };

  const outline: OutlineEntry[] = useMemo(() => turns.filter((x) => x.question || x.final || x.steps.length || x.aborted)
    .map((turn) => ({ turn, steps: toolSteps(turn).length, failed: turn.aborted || turn.steps.some(stepFailed) })), [turns]);
  const activeTurn = atBottom && rows.length ? rows[rows.length - 1].turn.key : rows[settledRow]?.turn.key;
  // The outline follows the reading position.
  useEffect(() => {
    if (activeTurn) outlineEntries.current.get(activeTurn)?.scrollIntoView?.({ block: "nearest" });
  }, [activeTurn]);

  const openFind = () => {
    setFindOpen(true);
    setMatchNo(1);
    window.setTimeout(() => findInput.current?.focus(), 0);
  };
  const total = search?.total ?? 0;
  const step = (d: 1 | -1) => total && setMatchNo((n) => stepMatch(n, d, total));

  const usageData = usage.data;
  const { start, end } = useMemo(() => sessionTimes(messages, e), [messages, e]);
  const model = [...messages].reverse().find((m) => m.meta?.model)?.meta?.model;
  const toolCalls = turnIndex.reduce((a, x) => a + x.stepCount, 0);
  const resume = e.resumeCommand;
  const copyResume = (cmd: string, msg: string) => void copyText(cmd, msg);
  const noResumeKey = sessionFacts(appId)?.ownNoResumeText ? appId : "other";

  let body;
  if (failed) {
    body = (
      <div className="m-auto flex max-w-md flex-col items-center gap-2 p-6 text-center" data-testid="reader-error">
        <div className="font-semibold">{t("sessionManager.reader.loadFailed")}</div>
        <ErrorNote error={p.transcript.error} className="text-caption text-fg-2" />
        <div className="flex gap-2">
          <Button size="sm" onClick={() => void p.transcript.refetch()}>{t("sessionManager.reader.retry")}</Button>
          <Button size="sm" variant="outline" disabled={!e.sourcePath} onClick={() => void copyText(sourcePath, t("sessionManager.toast.pathCopied"))}>{t("sessionManager.reader.copyPath")}</Button>
        </div>
      </div>
    );
  } else if (messages.length === 0 && p.transcript.streaming) {
    body = <div className="m-auto p-6 text-caption text-fg-3">{t("sessionManager.reader.loadingTranscript")}</div>;
  } else if (rows.length === 0) {
    body = <div className="m-auto p-6 text-caption text-fg-3">{filter === "changes" && messages.length ? t("sessionManager.reader.noChanges") : t("sessionManager.reader.noMessages")}</div>;
  } else {
    body = (
      <VirtualList<Row> ref={list} items={rows} itemKey={(r) => r.key} estimate={estimateRowHeight} overscan={8} padTop={16} padBottom={64}
        testId="reader-rows" version={`${highlight}|${flashKey}|${currentKey}`}
        render={(r) => <ReaderRow row={r} env={env} />}
        onScroll={(el, first, _last, settled) => {
          setFirstVisible(first);
          setSettledRow(settled);
          setAtBottom((prev) => bottomState(prev, el));
        }} />
    );
  }
  const showLatest = latestShown(failed, rows.length, atBottom);

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="session-reader">
      <header className="flex h-[52px] shrink-0 items-center gap-2 border-b border-line px-3">
        <button type="button" ref={p.backRef} className={ICON_BUTTON} aria-label={t("sessionManager.reader.back")} title={t("sessionManager.reader.back")}
          data-testid="reader-back" onClick={p.onBack}><IconBack width={16} height={16} /></button>
        <AppIcon app={appId} size={18} />
        <h2 className="min-w-0 truncate text-title font-semibold" data-testid="reader-title">
          <span className="sr-only">{t("sessionManager.reader.sessionOf", { app: p.appName })} </span>{title}
        </h2>
        <div className="ml-auto flex items-center gap-1">
          <Button variant="ghost" size="sm" disabled={!p.hasPrev} onClick={p.onPrev} aria-label={t("sessionManager.reader.prev")} title={t("sessionManager.reader.prev")}>‹</Button>
          <Button variant="ghost" size="sm" disabled={!p.hasNext} onClick={p.onNext} aria-label={t("sessionManager.reader.next")} title={t("sessionManager.reader.next")}>›</Button>
          {resume && p.terminalLabel ? (
            <span className="flex items-center">
              <Button size="sm" onClick={p.onLaunch}>{t("sessionManager.reader.resumeIn", { terminal: p.terminalLabel })}</Button>
              <Menu label={t("sessionManager.reader.resumeMenu")} trigger="▾">
                {(close) => (
                  <>
                    <MenuItem onClick={() => { close(); p.onLaunch(); }}>{t("sessionManager.reader.resumeIn", { terminal: p.terminalLabel })}</MenuItem>
                    <MenuItem hint={resume} onClick={() => { close(); copyResume(resume, t("sessionManager.reader.resumeCopied")); }}>{t("sessionManager.reader.copyResume")}</MenuItem>
                    {e.projectDir ? <MenuItem onClick={() => { close(); copyResume(cdAndResume(e.projectDir!, resume), t("sessionManager.reader.cdCopied")); }}>{t("sessionManager.reader.copyCdResume")}</MenuItem> : null}
                    {p.onTerminalSettings ? <MenuItem onClick={() => { close(); p.onTerminalSettings?.(); }}>{t("sessionManager.reader.changeTerminal")}</MenuItem> : null}
                    {sessionFacts(appId)?.resumeNote ? <div className="px-2 py-1 text-xs text-fg-3">{t(`sessionManager.reader.${appId}Note`)}</div> : null}
                  </>
                )}
              </Menu>
            </span>
          ) : (
            <Button size="sm" variant="outline" disabled={!resume} title={resume ?? t(`sessionManager.reader.noResume.${noResumeKey}`)} data-testid="reader-copy-resume"
              onClick={() => resume && copyResume(resume, t("sessionManager.toast.resumeCopiedNoLaunch"))}>
              <IconCopy width={13} height={13} />{t("sessionManager.reader.copyResume")}
            </Button>
          )}
          <Menu label={t("sessionManager.reader.more")} trigger={<IconMore width={16} height={16} />} testId="reader-more">
            {(close) => (
              <>
                <MenuItem testId="reader-copy-markdown" disabled={failed || turns.length === 0} onClick={() => { close(); copyMarkdown(); }}>{t("sessionManager.reader.copyMarkdown")}</MenuItem>
                <MenuItem testId="reader-export-markdown" disabled={failed || turns.length === 0} onClick={() => { close(); void exportFile(); }}>{t("sessionManager.reader.exportMarkdown")}</MenuItem>
                <MenuCheck testId="reader-include-thinking" checked={includeThinking} onChange={setIncludeThinking}>{t("sessionManager.reader.includeThinking")}</MenuCheck>
                <MenuItem onClick={() => { close(); void copyText(e.sessionId, t("sessionManager.toast.idCopied")); }}>{t("sessionManager.reader.copyId")}</MenuItem>
                <MenuItem disabled={!e.sourcePath} onClick={() => { close(); void copyText(sourcePath, t("sessionManager.toast.pathCopied")); }}>{t("sessionManager.reader.copyPath")}</MenuItem>
                <MenuItem onClick={() => { close(); void p.transcript.refetch().then((r) => { if (!(r as { isError?: boolean }).isError) toast.success(t("sessionManager.reader.reloaded")); }); }}>{t("sessionManager.reader.reload")}</MenuItem>
                <MenuItem testId="reader-delete" danger disabled={!isDeletable(e)}
                  hint={!isDeletable(e) && sessionFacts(appId)?.readerDeleteHint ? t(deleteHintKey(appId)) : undefined}
                  onClick={() => { close(); p.onDelete(); }}>{t("sessionManager.reader.delete")}</MenuItem>
              </>
            )}
          </Menu>
        </div>
      </header>
      <div className="flex shrink-0 flex-wrap items-center gap-x-3 gap-y-1 border-b border-line px-3 py-1.5 text-caption text-fg-2" data-testid="reader-info">
        {e.projectDir ? <PathChip path={e.projectDir} env={env} /> : <span>{t("sessionManager.reader.unknownDir")}</span>}
        {start !== undefined || end !== undefined ? <span>{timeRange(start, end, locale)}</span> : null}
        <span data-testid="reader-progress">
          {p.transcript.streaming
            ? p.transcript.progress.total !== null
              ? t("sessionManager.reader.loaded", { loaded: p.transcript.progress.loaded, total: p.transcript.progress.total })
              : t("sessionManager.reader.loadingTranscript")
            : messages.length
              ? <span title={t("sessionManager.reader.turnsMessages", { turns: turns.length, messages: messages.length })}>
                {t("sessionManager.reader.prompts", { count: turnIndex.length })}{toolCalls > 0 ? ` · ${t("sessionManager.reader.toolCalls", { count: toolCalls })}` : ""}
              </span> : null}
        </span>
        {model ? <span className="font-mono">{model}</span> : null}
        {usageData && usageData.totalRequests > 0 ? (
          <span title={[t("sessionManager.reader.usageTip", { requests: usageData.totalRequests }),
            t("sessionManager.reader.usageIO", { input: compactCount(usageData.totalInputTokens ?? 0, locale), output: compactCount(usageData.totalOutputTokens ?? 0, locale) }),
            t("sessionManager.reader.usageCache", { cacheWrite: compactCount(usageData.totalCacheCreationTokens ?? 0, locale), cacheRead: compactCount(usageData.totalCacheReadTokens ?? 0, locale) })].join("\n")}>
            {t("sessionManager.reader.tokens", { tokens: compactCount(usageData.realTotalTokens ?? 0, locale) })} · {formatMoney(Number(usageData.totalCost ?? 0), currency)}
          </span>
        ) : null}
        {!failed ? (
          <span className="ml-auto flex items-center gap-1">
            <Button variant="ghost" size="sm" className="hidden lg:inline-flex" aria-pressed={outlineOpen}
              onClick={() => { storageSet(OUTLINE_KEY, String(!outlineOpen)); setOutlineOpen(!outlineOpen); }}>{t("sessionManager.reader.outline")}</Button>
            <span role="radiogroup" aria-label={t("sessionManager.reader.view.label")} className="inline-flex rounded-control bg-subtle p-0.5">
              {(["all", "conversation", "changes"] as const).map((f) => (
                <button key={f} type="button" role="radio" aria-checked={filter === f} data-testid={`reader-view-${f}`} onClick={() => setFilter(f)}
                  className={cx("h-control-sm rounded-sm px-2 text-caption", filter === f ? "bg-surface font-medium text-action-text shadow-v7-sm" : "text-fg-2")}>{f === "all" ? t("common.all") : t(`sessionManager.reader.view.${f}`)}</button>
              ))}
            </span>
            <Menu label={t("sessionManager.reader.displayOptions")} trigger="⚙" testId="reader-display">
              {() => (
                <>
                  <MenuCheck checked={expandAll} onChange={setExpandAll} testId="reader-expand-all">{t("sessionManager.reader.expandAll")}</MenuCheck>
                  <MenuCheck checked={showInjected} onChange={setShowInjected}>{t("sessionManager.reader.showInjected")}</MenuCheck>
                </>
              )}
            </Menu>
            <Button variant="ghost" size="sm" disabled={turns.length === 0} onClick={() => void exportFile()} data-testid="reader-export">{t("sessionManager.reader.export")}</Button>
            <button type="button" ref={findButton} className={ICON_BUTTON} aria-label={t("sessionManager.reader.find")} title={t("sessionManager.reader.find")} data-testid="reader-find"
              onClick={openFind}><IconSearch width={14} height={14} /></button>
          </span>
        ) : null}
      </div>
      {!resume ? <div className="shrink-0 px-3 py-1 text-xs text-fg-3">{t(`sessionManager.reader.noResume.${noResumeKey}`)}</div> : null}
      {findOpen ? (
        <div className="flex shrink-0 items-center gap-2 border-b border-line px-3 py-1" role="search" data-testid="reader-findbar">
          <input ref={findInput} autoFocus value={findQuery} placeholder={t("sessionManager.reader.find")} aria-label={t("sessionManager.reader.find")}
            className="h-control-sm min-w-0 flex-1 rounded-control border border-line bg-surface px-2 text-body" data-testid="reader-find-input"
            onChange={(ev) => { setFindQuery(ev.target.value); setMatchNo(1); }}
            onKeyDown={(ev) => {
              if (ev.key === "Enter") {
                ev.preventDefault();
                step(ev.shiftKey ? -1 : 1);
              } else if (ev.key === "Escape") {
                ev.preventDefault();
                ev.stopPropagation();
                setFindOpen(false);
                setFindQuery("");
                findButton.current?.focus();
              }
            }} />
          {findQuery.trim() ? <span className="text-caption text-fg-2" data-testid="reader-find-count">{total ? matchNo : 0}/{total}</span> : null}
          <Button variant="ghost" size="sm" disabled={!total} onClick={() => step(-1)} aria-label={t("sessionManager.reader.prevMatch")}>↑</Button>
          <Button variant="ghost" size="sm" disabled={!total} onClick={() => step(1)} aria-label={t("sessionManager.reader.nextMatch")}>↓</Button>
          <Button variant="ghost" size="sm" aria-label={t("sessionManager.reader.closeFind")}
            onClick={() => { setFindOpen(false); setFindQuery(""); findButton.current?.focus(); }}><IconClose width={14} height={14} /></Button>
        </div>
      ) : null}
      <div className="relative flex min-h-0 flex-1">
        <div className="relative flex min-h-0 flex-1 flex-col">{body}
          {showLatest ? (
            <button type="button" className="absolute bottom-4 right-6 rounded-full bg-surface px-3 py-1 text-caption shadow-v7-lg"
              onClick={() => list.current?.scrollToEnd()}>{t("sessionManager.reader.latest")} ↓</button>
          ) : null}
        </div>
        {outlineOpen && !failed && outline.length > 0 ? (
          <nav className="hidden w-[260px] shrink-0 flex-col overflow-y-auto border-l border-line lg:flex" data-testid="reader-outline">
            <div className="px-3 py-2 text-caption font-semibold">{t("sessionManager.reader.conversation")} <span className="text-fg-3">{outline.length}</span></div>
            {outline.map((o) => (
              <div key={o.turn.key} ref={(el) => { if (el) outlineEntries.current.set(o.turn.key, el); else outlineEntries.current.delete(o.turn.key); }}
                data-outline-active={activeTurn === o.turn.key ? "true" : undefined} className={cx("border-l-2 px-3 py-1.5 text-caption", activeTurn === o.turn.key ? "border-[var(--action-bg)] bg-subtle" : "border-transparent")}>
                <button type="button" className="block w-full text-left" onClick={() => jumpTo(rows.findIndex((r) => r.turn.key === o.turn.key && r.type === "question") >= 0
                  ? rows.findIndex((r) => r.turn.key === o.turn.key && r.type === "question") : rows.findIndex((r) => r.turn.key === o.turn.key))}>
                  <span className="font-medium">{t("sessionManager.reader.you")}</span> <span className="text-fg-3">{clockTime(o.turn.question?.ts, locale)}</span>
                  <span className="line-clamp-2 text-fg-2">{o.turn.question ? outlinePreview(o.turn.question.text) || t("sessionManager.reader.imagesOnly") : ""}</span>
                </button>
                <button type="button" className="mt-0.5 block w-full text-left text-fg-3" onClick={() => {
                  const f = rows.findIndex((r) => r.turn.key === o.turn.key && r.type === "final");
                  const a = rows.findIndex((r) => r.turn.key === o.turn.key && isAssistantSide(r));
                  jumpTo(f >= 0 ? f : a >= 0 ? a : rows.findIndex((r) => r.turn.key === o.turn.key));
                }}>
                  <StepGlyph text={style.assistantGlyph || "•"} /> {t("sessionManager.reader.stepsCount", { count: o.steps })}
                  {o.failed ? <span className="ml-1 text-danger" title={t("sessionManager.reader.hasFailed")}>●</span> : null}
                  <span className="line-clamp-2">{o.turn.final ? outlinePreview(o.turn.final.text) : o.turn.aborted ? t("sessionManager.reader.event.interrupted") : t("sessionManager.reader.noReply")}</span>
                </button>
              </div>
            ))}
          </nav>
        ) : null}
      </div>
    </div>
  );
}
