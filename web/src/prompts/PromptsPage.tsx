// The prompts page: per app, a library of instruction texts of which at most one is enabled and
// written to the app's instruction file. Lists, searches, adds, edits, enables, disables,
// deletes, copies and imports, with undo for every change.
import { useEffect, useId, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQueries } from "@tanstack/react-query";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { AppIcon, IconClose, IconMore, IconPlus, IconSearch } from "../components/icons";
import { IconCheck, IconChevronDown, IconHelp } from "../components/viewIcons";
import { Button, cx, PageHeader } from "../components/ui";
import { navigationBlock } from "../lib/navigationBlock";
import { unsaved } from "../lib/unsaved";
import { promptListQuery } from "./queries";
import { PromptEditor } from "./PromptEditor";
import { PromptRow } from "./PromptRow";
import { CopyDialog } from "./CopyDialog";
import { usePrompts } from "./usePrompts";
import { PiSystemPrompts } from "./PiSystemPrompts";
import { PiTemplates } from "./PiTemplates";
import {
  codeSegments, firstLines, importState, initialPromptApp, matchesPromptSearch, offeredPromptApps, targetFileName,
  PROMPT_SIZE, utf8Bytes, type Prompt,
} from "./logic";
import { useFormatBytes } from "../lib/useFormatBytes";
import { usePopover } from "../lib/usePopover";

/** Help and empty-list texts: home paths, file names, slash commands and bracketed phrases read as code. */
export function CodeText({ text }: { text: string }) {
  return (
    <>
      {codeSegments(text).map((s, i) =>
        s.code ? <code key={i} className="rounded-sm bg-subtle px-1 font-mono text-[0.92em] text-fg-1">{s.text}</code> : <span key={i}>{s.text}</span>)}
    </>
  );
}


function Menu({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div role="menu" className={cx("absolute top-full z-40 mt-1 rounded-panel border border-line bg-surface p-1 shadow-v7-lg", className)}>
      {children}
    </div>
  );
}

function AppPicker({ app, apps, count, disabled, onSelect }: {
  app: AppId; apps: AppId[]; count: number | null; disabled: boolean; onSelect: (a: AppId) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen, ref] = usePopover();
  // Each app's count, asked for while the menu is open.
  const lists = useQueries({ queries: open ? apps.map((a) => promptListQuery(a)) : [] });
  const counts: Partial<Record<AppId, number>> = Object.fromEntries(
    lists.flatMap((q, i) => (q.data ? [[apps[i], Object.keys(q.data).length]] : [])));
  return (
    // A long client name gives way in a narrow window: it is cut, never the buttons beside it.
    <div className="relative min-w-0" ref={ref}>
      <button type="button" disabled={disabled} onClick={() => setOpen(!open)} aria-haspopup="menu" aria-expanded={open}
        data-testid="prompt-app-picker" title={APP_NAMES[app]}
        className="flex h-control max-w-full items-center gap-2 rounded-control px-2 text-title font-semibold text-fg-1 hover:bg-subtle disabled:opacity-50">
        <span className="flex shrink-0"><AppIcon app={app} size={22} /></span>
        <span className="min-w-0 truncate">{APP_NAMES[app]}</span>
        {count !== null ? <span className="shrink-0 rounded-full bg-subtle px-2 text-caption font-normal text-fg-2">{count}</span> : null}
        <IconChevronDown size={14} className="shrink-0" />
      </button>
      {open ? (
        <Menu className="left-0 w-72">
          {apps.map((a) => (
            <button key={a} type="button" role="menuitemradio" aria-checked={a === app} data-testid={`prompt-app-${a}`}
              onClick={() => { setOpen(false); onSelect(a); }}
              className="flex w-full items-center gap-2 rounded-control px-2 py-1.5 text-left text-body text-fg-1 hover:bg-subtle">
              <AppIcon app={a} size={18} />
              <span className="min-w-0 flex-1 truncate">{APP_NAMES[a]}</span>
              <span className="text-caption text-fg-3">{counts[a] ?? ""}</span>
              <span className="w-4 text-action-text">{a === app ? <IconCheck size={14} /> : null}</span>
            </button>
          ))}
          <div className="mt-1 border-t border-line px-2 pt-1.5 pb-1 text-caption text-fg-3">
            <div>{t("prompts.appNoteDesktop")}</div>
            <div>{t("prompts.appNoteOpenclaw")}</div>
          </div>
        </Menu>
      ) : null}
    </div>
  );
}

function HelpButton({ app }: { app: AppId }) {
  const { t } = useTranslation();
  const [open, setOpen, ref] = usePopover();
  const texts = APPS[app].prompts?.texts;
  const [titleKey, textKey] = texts === "hermes" ? ["prompts.helpHermesTitle", "prompts.helpHermesText"]
    : texts === "pi" ? ["prompts.helpPiTitle", "prompts.helpPiText"] : ["prompts.helpTitle", "prompts.helpText"];
  return (
    <div className="relative" ref={ref}>
      <Button variant="ghost" size="icon" aria-label={t(titleKey)} title={t(titleKey)} onClick={() => setOpen(!open)} data-testid="prompt-help">
        <IconHelp />
      </Button>
      {open ? (
        <div role="dialog" className="absolute right-0 top-full z-40 mt-1 w-80 rounded-panel border border-line bg-surface p-3 text-body shadow-v7-lg">
          <div className="mb-1 font-semibold text-fg-1">{t(titleKey)}</div>
          <p className="whitespace-pre-line text-caption text-fg-2"><CodeText text={t(textKey, { file: targetFileName(app) })} /></p>
        </div>
      ) : null}
    </div>
  );
}

export default function PromptsPage({ shellApp, visibleApps, onSwitchApp }: {
  shellApp: AppId; visibleApps: AppId[];
  /** The shell follows an app chosen here (its app picker and the last app kept). */
  onSwitchApp?: (app: AppId) => void;
}) {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const [app, setApp] = useState<AppId>(() => initialPromptApp(shellApp));
  const apps = useMemo(() => offeredPromptApps(visibleApps, app), [visibleApps, app]);
  const state = usePrompts(app);
  const { prompts, busy, file, path } = state;
  const [query, setQuery] = useState("");
  const [editor, setEditor] = useState<{ editing: Prompt | null } | null>(null);
  const [copying, setCopying] = useState<Prompt | null>(null);
  // The editor leaves the list in reach: opening another prompt from it asks first when the
  // open one has unsaved edits, rather than dropping them.
  const openEditor = (editing: Prompt | null) => unsaved.attempt(() => setEditor({ editing }));
  const [more, setMore, moreRef] = usePopover();
  // Pi has its own prompt files beside the library: the system prompt files and the templates.
  const pi = APPS[app].prompts?.texts === "pi";
  const [piTab, setPiTab] = useState<"global" | "system" | "templates">("global");
  const libraryShown = !pi || piTab === "global";

  useEffect(() => setQuery(""), [app]);
  // While a change runs, the shell ignores navigation: leaving would drop its toast and undo.
  const blockId = useId();
  useEffect(() => {
    navigationBlock.set(blockId, busy);
    return () => navigationBlock.set(blockId, false);
  }, [blockId, busy]);

  const entries = useMemo(() => Object.entries(prompts ?? {}), [prompts]);
  const shown = useMemo(() => entries.filter(([k, p]) => matchesPromptSearch(k, p, query)), [entries, query]);
  const fileName = targetFileName(app);
  const importable = importState(app, file, prompts ?? {});
  const importReason = importable.kind === "missing" ? t("prompts.importReason.missing", { file: fileName })
    : importable.kind === "empty" ? t("prompts.importReason.empty", { file: fileName })
    : importable.kind === "duplicate" ? t("prompts.importReason.duplicate", { name: importable.name }) : null;
  const fileState = file === undefined ? "" : file === null ? t("prompts.fileMissing")
    : file.length === 0 ? t("prompts.fileEmpty") : formatBytes(utf8Bytes(file), PROMPT_SIZE);

  const menuItem = (label: string, onClick: () => void, disabled = false, hint?: string | null, testId?: string) => (
    <button type="button" role="menuitem" disabled={disabled} data-testid={testId}
      onClick={() => { setMore(false); onClick(); }}
      className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle disabled:cursor-not-allowed">
      <span className={disabled ? "opacity-50" : undefined}>{label}</span>
      {hint ? <span className="block text-caption text-fg-3">{hint}</span> : null}
    </button>
  );

  const copyTargets = useMemo(() => apps.filter((a) => a !== app), [apps, app]);
  const hasFileContent = typeof file === "string" && file.trim() !== "";

  return (
    <div className="relative flex min-h-0 flex-1 flex-col" data-testid="prompts-page">
      <PageHeader title={<span className="sr-only">{t("nav.prompts")}</span>}
        leading={<AppPicker app={app} apps={apps} count={prompts ? entries.length : null} disabled={busy} onSelect={(next) => { setApp(next); onSwitchApp?.(next); }} />}
        actions={
          <>
            <HelpButton app={app} />
            {libraryShown ? <>
            <label className="relative flex w-64 min-w-28 shrink items-center">
              <span className="pointer-events-none absolute left-2 text-fg-3"><IconSearch size={14} /></span>
              <input type="search" value={query} disabled={busy} onChange={(e) => setQuery(e.target.value)} data-testid="prompt-search"
                placeholder={t("prompts.searchPlaceholder")} aria-label={t("prompts.searchPlaceholder")}
                className="h-control w-full min-w-0 rounded-control border border-line bg-surface pl-7 pr-2 text-body text-fg-1" />
            </label>
            <Button disabled={busy} className="shrink-0" onClick={() => openEditor(null)} data-testid="prompt-add"><IconPlus />{t("prompts.add")}</Button>
            <div className="relative shrink-0" ref={moreRef}>
              <Button variant="ghost" size="icon" aria-label={t("common.more")} aria-haspopup="menu" aria-expanded={more}
                onClick={() => setMore(!more)} data-testid="prompt-more">
                <IconMore />
              </Button>
              {more ? (
                <Menu className="right-0 w-72">
                  {menuItem(t("prompts.importCurrent", { file: fileName }), () => void state.importFile(), busy || importable.kind !== "ready",
                    importReason, "prompt-import")}
                  {menuItem(t("prompts.openFolder"), () => void state.openFolder())}
                  {menuItem(t("prompts.copyFilePath"), () => void state.copyPath(), false, state.fullPath ?? path)}
                </Menu>
              ) : null}
            </div>
            </> : null}
          </>
        } />
      {pi ? (
        <div role="tablist" className="flex gap-1 border-b border-line px-4 pt-2" data-testid="pi-prompt-tabs">
          {(["global", "system", "templates"] as const).map((tab) => (
            <button key={tab} type="button" role="tab" aria-selected={piTab === tab} data-testid={`pi-tab-${tab}`}
              disabled={busy} onClick={() => setPiTab(tab)}
              className={cx("-mb-px border-b-2 px-3 py-1.5 text-body", piTab === tab ? "border-action font-medium text-fg-1" : "border-transparent text-fg-2 hover:text-fg-1")}>
              {t(`pi.prompts.${tab}Tab`)}
            </button>
          ))}
        </div>
      ) : null}
      {!libraryShown ? (
        <div className="min-h-0 flex-1 overflow-auto p-4">{piTab === "system" ? <PiSystemPrompts /> : <PiTemplates />}</div>
      ) : <>
      {pi && hasFileContent && prompts !== null && !Object.values(prompts).some((p) => p.enabled) ? (
        <div role="alert" className="mx-4 mt-3 flex items-center gap-3 rounded-panel border border-warning bg-warning-soft p-3" data-testid="pi-external-warning">
          <div className="min-w-0 flex-1">
            <div className="text-body font-medium text-warning-text">{t("pi.prompts.externalTitle")}</div>
            <div className="text-caption text-fg-2">{t("pi.prompts.externalDetail")}</div>
          </div>
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void state.importFile()} data-testid="pi-save-to-library">
            {t("pi.prompts.saveToLibrary")}
          </Button>
        </div>
      ) : null}
      <div className="flex items-center gap-2 border-b border-line px-4 py-2 text-caption text-fg-3" data-testid="prompt-target">
        <span>{t("prompts.targetFile")}</span>
        <code className="truncate font-mono text-fg-1">{path}</code>
        {fileState ? <span>· {fileState}</span> : null}
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-4">
        {prompts === null ? (
          state.loadFailed !== null ? (
            <div className="text-body text-fg-2" data-testid="prompt-load-failed">
              <div className="font-medium text-fg-1">{t("prompts.loadFailed")}</div>
              {state.loadFailed ? <div className="mt-1 text-caption text-fg-3">{state.loadFailed}</div> : null}
            </div>
          ) : <div className="text-body text-fg-3">{t("prompts.loading")}</div>
        ) : entries.length === 0 ? (
          <div className="mx-auto flex max-w-xl flex-col items-center gap-3 py-10 text-center" data-testid="prompt-empty">
            <h2 className="text-section font-semibold text-fg-1">{t("prompts.emptyTitle", { app: APP_NAMES[app] })}</h2>
            <p className="text-body text-fg-2"><CodeText text={t("prompts.emptyTarget", { path })} /></p>
            {hasFileContent ? (
              <div className="w-full rounded-panel border border-line bg-surface p-3 text-left">
                <p className="text-body text-fg-1"><CodeText text={t("prompts.emptyFile", { path, size: formatBytes(utf8Bytes(file ?? ""), PROMPT_SIZE) })} /></p>
                <pre className="my-2 whitespace-pre-wrap break-words rounded-control bg-subtle p-2 font-mono text-caption text-fg-2">
                  {firstLines(file ?? "", 2).join("\n")}
                </pre>
                <Button variant="outline" disabled={busy} onClick={() => void state.importFile()} data-testid="prompt-import-existing">
                  {t("prompts.importExisting")}
                </Button>
              </div>
            ) : null}
            <Button disabled={busy} onClick={() => openEditor(null)}><IconPlus />{t("prompts.add")}</Button>
          </div>
        ) : shown.length === 0 ? (
          <div className="flex flex-col items-center gap-3 py-10 text-body text-fg-2">
            <span>{t("prompts.noSearchResults")}</span>
            <Button variant="outline" onClick={() => setQuery("")}><IconClose size={14} />{t("prompts.clearSearch")}</Button>
          </div>
        ) : (
          <ul className="rounded-panel border border-line bg-surface shadow-v7-sm" data-testid="prompt-list">
            {shown.map(([key, p]) => (
              <PromptRow key={key} prompt={p} busy={busy}
                onToggle={() => void (p.enabled ? state.disable(p) : state.enable(p))}
                onEdit={() => openEditor(p)}
                onCopyToApps={() => setCopying(p)}
                onCopyContent={() => void state.copyContent(p)}
                onDelete={() => void state.remove(p)} />
            ))}
          </ul>
        )}
      </div>
      </>}
      <PromptEditor app={app} open={editor !== null} editing={editor?.editing ?? null} onClose={() => setEditor(null)} onSave={state.save} />
      <CopyDialog prompt={copying} targets={copyTargets} onClose={() => setCopying(null)} onCopy={state.copyToApps} />
    </div>
  );
}
