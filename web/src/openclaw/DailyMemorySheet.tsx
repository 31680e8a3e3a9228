// OpenClaw's daily memory: one Markdown file per day in workspace/memory/. Lists, searches,
// opens, adds today's file and deletes (after asking).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { workspaceApi } from "../lib/api/content";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { SideSheet } from "../components/SideSheet";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Button } from "../components/ui";
import { IconPlus, IconSearch, IconTrash } from "../components/icons";
import { MarkdownFileSheet } from "./MarkdownFileSheet";
import { FolderLabel } from "./FolderLabel";
import { useFormatBytes } from "../lib/useFormatBytes";
import { dateOfFile, DAILY_MEMORY_SIZE, todayFilename, type DailyMemoryFile, type DailyMemoryHit } from "./logic";

const SEARCH_DELAY_MS = 300;

export function DailyMemorySheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const [files, setFiles] = useState<DailyMemoryFile[] | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<DailyMemoryHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [editing, setEditing] = useState<{ filename: string; content?: string } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const searchSeq = useRef(0);
  const readSeq = useRef(0);
  const queryRef = useRef(query);
  queryRef.current = query;

  // Whether `files` is what the folder held at the last reading (not a list still loading or one that failed).
  const listRead = useRef(false);
  const loadList = useCallback(async () => {
    try {
      const listed = ((await workspaceApi.listDailyMemory()) as DailyMemoryFile[] | null) ?? [];
      listRead.current = true;
      setFiles(listed);
    } catch (e) {
      listRead.current = false;
      setFiles([]);
      toast.error(t("workspace.dailyMemory.loadFailed"), { description: errorText(e) || undefined });
    }
  }, [t]);

  const search = useCallback(async (text: string) => {
    const seq = ++searchSeq.current;
    const q = text.trim();
    if (!q) {
      setHits(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    try {
      const result = ((await workspaceApi.searchDailyMemory(q)) as DailyMemoryHit[] | null) ?? [];
      if (seq === searchSeq.current) setHits(result);
    } catch (e) {
      if (seq === searchSeq.current) toast.error(t("workspace.dailyMemory.searchFailed"), { description: errorText(e) || undefined });
    } finally {
      if (seq === searchSeq.current) setSearching(false);
    }
  }, [t]);

  useEffect(() => {
    if (!open) {
      // A closed sheet forgets its search: the next opening starts from the list.
      setSearchOpen(false);
      setQuery("");
      setHits(null);
      return;
    }
    setFiles(null);
    listRead.current = false;
    void loadList();
  }, [open, loadList]);

  // Typing waits for a pause; an empty field clears the results at once, without a request.
  useEffect(() => {
    if (!query.trim()) {
      searchSeq.current++;
      setHits(null);
      setSearching(false);
      return;
    }
    const timer = setTimeout(() => void search(query), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, search]);

  const closeSearch = () => {
    setSearchOpen(false);
    setQuery("");
    setHits(null);
  };

  useEffect(() => {
    if (!open || editing) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
        e.preventDefault();
        setSearchOpen(true);
        requestAnimationFrame(() => searchRef.current?.focus());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, editing]);

  const openFile = async (filename: string) => {
    const seq = ++readSeq.current;
    try {
      const content = await workspaceApi.readDailyMemory(filename);
      if (seq === readSeq.current) setEditing({ filename, content: content ?? "" });
    } catch (e) {
      if (seq === readSeq.current) toast.error(t("workspace.dailyMemory.loadFailed"), { description: errorText(e) || undefined });
    }
  };

  const addToday = () => {
    const filename = todayFilename(new Date());
    // Without a list read, today's file may well exist: an empty editor saved over it would
    // replace the day's notes, so it is read first (a missing file reads as empty).
    if (!listRead.current || files?.some((f) => f.filename === filename)) void openFile(filename);
    else setEditing({ filename, content: "" });
  };

  const afterChange = () => {
    void loadList();
    if (queryRef.current.trim()) void search(queryRef.current);
  };

  const save = async (text: string) => {
    if (!editing) return false;
    try {
      await workspaceApi.writeDailyMemory(editing.filename, text);
      toast.success(t("workspace.saveSuccess"));
      return true;
    } catch (e) {
      toast.error(t("workspace.saveFailed"), { description: errorText(e) || undefined });
      return false;
    }
  };

  const remove = async (filename: string) => {
    try {
      await workspaceApi.deleteDailyMemory(filename);
      toast.success(t("workspace.dailyMemory.deleteSuccess"));
      if (editing?.filename === filename) setEditing(null);
      afterChange();
    } catch (e) {
      toast.error(t("workspace.dailyMemory.deleteFailed"), { description: errorText(e) || undefined });
    } finally {
      setDeleting(null);
    }
  };

  const row = (key: string, filename: string, date: string, size: number, text: string, extra?: string) => (
    <li key={key} className="group relative border-b border-line last:border-b-0" data-testid="daily-memory-row" data-filename={filename}>
      <button type="button" onClick={() => void openFile(filename)} className="block w-full px-3 py-2 pr-10 text-left hover:bg-subtle">
        <span className="flex items-center gap-2 text-body text-fg-1">
          <span className="font-medium">{date}</span>
          <span className="text-caption text-fg-3">{formatBytes(size, DAILY_MEMORY_SIZE)}</span>
          {extra ? <span className="text-caption text-action-text">{extra}</span> : null}
        </span>
        <span className="line-clamp-2 whitespace-pre-line text-caption text-fg-2">{text}</span>
      </button>
      <button type="button" aria-label={t("common.delete")} title={t("common.delete")} onClick={() => setDeleting(filename)}
        data-testid="daily-memory-delete"
        className="absolute right-2 top-2 rounded-control p-1.5 text-fg-3 opacity-0 hover:bg-selected hover:text-danger focus:opacity-100 group-hover:opacity-100">
        <IconTrash size={14} />
      </button>
    </li>
  );

  let body;
  if (hits !== null || searching) {
    // The mark stays while a search runs, above the results of the one before it.
    body = (
      <>
        {searching ? <p className="mb-2 text-body text-fg-3" data-testid="daily-memory-searching">{t("workspace.dailyMemory.searching")}</p> : null}
        {hits === null ? null : hits.length === 0 ? (
          searching ? null : <p className="text-body text-fg-3">{t("workspace.dailyMemory.noSearchResults")}</p>
        ) : (
          <ul className="rounded-panel border border-line" data-testid="daily-memory-results">
            {hits.map((h) => row(`hit-${h.filename}`, h.filename, h.date, h.sizeBytes, h.snippet,
              h.matchCount > 0 ? t("workspace.dailyMemory.matchCount", { count: h.matchCount }) : undefined))}
          </ul>
        )}
      </>
    );
  } else if (files === null) {
    body = <p className="text-body text-fg-3">{t("prompts.loading")}</p>;
  } else if (files.length === 0) {
    body = <p className="text-body text-fg-3">{t("workspace.dailyMemory.empty")}</p>;
  } else {
    body = (
      <ul className="rounded-panel border border-line" data-testid="daily-memory-list">
        {files.map((f) => row(f.filename, f.filename, f.date, f.sizeBytes, f.preview))}
      </ul>
    );
  }

  return (
    <>
      <SideSheet open={open} width={600} onClose={onClose} title={t("workspace.dailyMemory.title")} testId="daily-memory-sheet">
        <div className="mb-3 flex flex-wrap items-center gap-2">
          <FolderLabel text="~/.openclaw/workspace/memory/" subdir="memory" />
          <span className="ml-auto flex items-center gap-1.5">
            <Button variant="ghost" size="icon" aria-label={t("workspace.dailyMemory.searchScopeHint")}
              title={t("workspace.dailyMemory.searchScopeHint")} aria-pressed={searchOpen} data-unsaved-ignore data-testid="daily-memory-search-toggle"
              onClick={() => (searchOpen ? closeSearch() : (setSearchOpen(true), requestAnimationFrame(() => searchRef.current?.focus())))}>
              <IconSearch />
            </Button>
            <Button size="sm" onClick={addToday} data-testid="daily-memory-add"><IconPlus size={14} />{t("workspace.dailyMemory.createToday")}</Button>
          </span>
        </div>
        {searchOpen ? (
          <input ref={searchRef} type="search" value={query} data-testid="daily-memory-search"
            placeholder={t("workspace.dailyMemory.searchPlaceholder")} aria-label={t("workspace.dailyMemory.searchPlaceholder")}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                closeSearch();
              }
            }}
            className="mb-3 h-control w-full rounded-control border border-input bg-surface px-2.5 text-body text-fg-1" />
        ) : null}
        {body}
      </SideSheet>
      <MarkdownFileSheet open={editing !== null} filename={editing?.filename ?? ""} content={editing?.content}
        title={t("workspace.editing", { filename: editing?.filename ?? "" })} onSave={save} testId="daily-memory-editor"
        onClose={() => {
          setEditing(null);
          afterChange();
        }} />
      <ConfirmDialog open={deleting !== null} title={t("workspace.dailyMemory.confirmDeleteTitle")}
        message={t("workspace.dailyMemory.confirmDeleteMessage", { date: dateOfFile(deleting ?? "") })}
        confirmText={t("common.delete")} onCancel={() => setDeleting(null)} onConfirm={() => remove(deleting ?? "")} />
    </>
  );
}
