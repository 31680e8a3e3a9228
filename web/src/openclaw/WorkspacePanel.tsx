// OpenClaw's workspace: the agent's nine Markdown files, each marked present or absent, and
// the card that opens the daily memory.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { workspaceApi } from "../lib/api/content";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { IconCalendar, IconCheckCircle, IconCircle, IconDocument } from "../components/viewIcons";
import { MarkdownFileSheet } from "./MarkdownFileSheet";
import { DailyMemorySheet } from "./DailyMemorySheet";
import { FolderLabel } from "./FolderLabel";
import { WORKSPACE_FILES } from "./logic";

export function WorkspacePanel() {
  const { t } = useTranslation();
  const [exists, setExists] = useState<Record<string, boolean>>({});
  const [editing, setEditing] = useState<{ filename: string; content?: string } | null>(null);
  const [dailyOpen, setDailyOpen] = useState(false);

  const check = useCallback(() => {
    for (const f of WORKSPACE_FILES) {
      workspaceApi.readFile(f.name).then(
        (v) => setExists((m) => ({ ...m, [f.name]: v !== null && v !== undefined })),
        () => setExists((m) => ({ ...m, [f.name]: false })),
      );
    }
  }, []);
  useEffect(check, [check]);

  // The sheet opens once its file has been read; a click on another file meanwhile wins.
  const latest = useRef(0);
  const open = async (filename: string) => {
    const ticket = ++latest.current;
    try {
      const content = await workspaceApi.readFile(filename);
      if (ticket === latest.current) setEditing({ filename, content: content ?? "" });
    } catch (e) {
      if (ticket !== latest.current) return;
      toast.error(t("workspace.loadFailed"), { description: errorText(e) || undefined });
      setEditing(null);
    }
  };

  const save = async (text: string) => {
    if (!editing) return false;
    try {
      await workspaceApi.writeFile(editing.filename, text);
      toast.success(t("workspace.saveSuccess"));
      return true;
    } catch (e) {
      toast.error(t("workspace.saveFailed"), { description: errorText(e) || undefined });
      return false;
    }
  };

  return (
    <div className="min-h-0 flex-1 overflow-auto p-4" data-testid="workspace-panel">
      <div className="mb-3"><FolderLabel text="~/.openclaw/workspace/" subdir="workspace" /></div>
      {/* Two columns at every width: in a narrow browser window the cards narrow, the grid stays. */}
      <div className="grid grid-cols-2 gap-3">
        {WORKSPACE_FILES.map((f) => (
          <button key={f.name} type="button" onClick={() => void open(f.name)} data-testid={`workspace-file-${f.name}`}
            className="flex items-start gap-3 rounded-panel border border-line bg-surface p-3 text-left shadow-v7-sm hover:border-line-strong hover:bg-subtle">
            <IconDocument size={20} className="mt-0.5 shrink-0 text-action-text" />
            <span className="min-w-0 flex-1">
              <span className="flex items-center gap-1.5 text-body font-medium text-fg-1">
                <span className="truncate font-mono">{f.name}</span>
                {exists[f.name] ? (
                  <IconCheckCircle size={14} className="shrink-0 text-[var(--success)]" data-testid="file-exists" aria-label={t("workspace.exists")} />
                ) : (
                  <IconCircle size={14} className="shrink-0 text-fg-3" data-testid="file-missing" aria-label={t("workspace.missing")} />
                )}
              </span>
              <span className="block text-caption text-fg-3">{t(`workspace.files.${f.key}`)}</span>
            </span>
          </button>
        ))}
        <button type="button" onClick={() => setDailyOpen(true)} data-testid="workspace-daily-memory"
          className="flex items-start gap-3 rounded-panel border border-dashed border-line-strong bg-surface p-3 text-left hover:bg-subtle">
          <IconCalendar size={20} className="mt-0.5 shrink-0 text-action-text" />
          <span className="min-w-0 flex-1">
            <span className="block text-body font-medium text-fg-1">{t("workspace.dailyMemory.cardTitle")}</span>
            <span className="block text-caption text-fg-3">{t("workspace.dailyMemory.cardDescription")}</span>
          </span>
        </button>
      </div>
      <MarkdownFileSheet open={editing !== null} filename={editing?.filename ?? ""} content={editing?.content}
        title={t("workspace.editing", { filename: editing?.filename ?? "" })} onSave={save}
        onClose={() => {
          setEditing(null);
          check();
        }} />
      <DailyMemorySheet open={dailyOpen} onClose={() => setDailyOpen(false)} />
    </div>
  );
}
