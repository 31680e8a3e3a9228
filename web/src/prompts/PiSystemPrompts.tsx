// Pi's two system prompt files: APPEND_SYSTEM.md, added after Pi's own system prompt, and
// SYSTEM.md, which replaces it. Each row says what the file holds; its editor saves against the
// revision it read, so a file changed meanwhile is never overwritten.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { SideSheet } from "../components/SideSheet";
import { JsonEditor } from "../components/JsonEditor";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Button } from "../components/ui";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import { useFormatBytes } from "../lib/useFormatBytes";
import { useDarkTheme } from "../providers/forms/useDarkTheme";
import { useUnsavedFlag } from "../components/useUnsaved";
import { unsaved } from "../lib/unsaved";
import { piPromptCommands } from "./api";
import { PROMPT_SIZE, utf8Bytes } from "./logic";
import { PI_PROMPT_FILES, promptFileState, type PiPromptFileKind, type PiPromptFileState } from "./piLogic";

const SLOT = "prompts-result";
const UNDO_MS = 10000;
const fileQueryKey = (kind: PiPromptFileKind) => ["prompts", "pi-file", kind] as const;

function FileRow({ kind, file, recommended, onEdit }: {
  kind: PiPromptFileKind; file: string; recommended: boolean; onEdit: (state: PiPromptFileState) => void;
}) {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const query = useQuery({ queryKey: fileQueryKey(kind), queryFn: () => piPromptCommands.file(kind), retry: false });
  const state = query.data;
  let text: string;
  if (query.isError) text = t("pi.prompts.unavailable");
  else if (!state) text = t("prompts.loading");
  else {
    const s = promptFileState(state);
    text = s === "configured" ? t("pi.prompts.configuredSize", { size: formatBytes(utf8Bytes(state.content), PROMPT_SIZE) })
      : s === "empty" ? t("pi.prompts.configuredEmpty") : t("pi.prompts.notConfigured");
  }
  return (
    <li className="flex items-center gap-3 border-b border-line px-4 py-3 last:border-b-0" data-testid={`pi-file-${kind}`}>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <code className="font-mono text-body text-fg-1">{file}</code>
          {recommended ? <span className="rounded-sm bg-action-soft px-1.5 text-badge text-action-text">{t("pi.prompts.recommended")}</span> : null}
        </div>
        <div className="text-caption text-fg-3">{t(kind === "system_append" ? "pi.prompts.appendHint" : "pi.prompts.overrideHint")}</div>
        <div className="text-caption text-fg-2" data-testid={`pi-file-state-${kind}`}>{text}</div>
      </div>
      {query.isError ? (
        <Button size="sm" variant="outline" onClick={() => void query.refetch()}>{t("pi.prompts.refresh")}</Button>
      ) : null}
      <Button size="sm" variant="outline" disabled={!state} onClick={() => state && onEdit(state)} data-testid={`pi-file-edit-${kind}`}>
        {t("common.edit")}
      </Button>
    </li>
  );
}

function FileEditor({ kind, state, onClose }: { kind: PiPromptFileKind; state: PiPromptFileState | null; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const dark = useDarkTheme();
  const open = state !== null;
  const file = PI_PROMPT_FILES.find((f) => f.kind === kind)?.file ?? "";
  const [content, setContent] = useState("");
  const [blank, setBlank] = useState(false);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    if (!state) return;
    setContent(state.content);
    setBlank(false);
    setSaving(false);
  }, [state]);
  useUnsavedFlag(open && !saving && content !== (state?.content ?? ""));
  const reload = () => client.invalidateQueries({ queryKey: fileQueryKey(kind) });
  const close = () => {
    if (!saving) unsaved.attempt(onClose);
  };

  const write = async () => {
    if (!state) return;
    setSaving(true);
    try {
      // A file that does not exist yet is written as new, whatever revision its read reported.
      await piPromptCommands.replaceFile(kind, state.exists ? state.revision : "missing", content);
      toast.success(t("pi.prompts.fileSaved", { file }), { description: t("pi.prompts.reloadNotice"), slot: SLOT });
      onClose();
    } catch (e) {
      // The service's own reason is the message; the generic words only when it gave none.
      toast.error(errorText(e) || t("pi.prompts.saveFailed"), { slot: SLOT });
    } finally {
      setSaving(false);
      await reload();
    }
  };

  const submit = () => {
    if (!state) return;
    if (content.trim() === "") return setBlank(true);
    if (state.exists && content === state.content) return onClose();
    if (kind === "system_override" && !state.exists) return setConfirming(true);
    void write();
  };

  const remove = async () => {
    if (!state) return;
    const former = state.content;
    setSaving(true);
    try {
      await piPromptCommands.deleteFile(kind, state.revision);
      onClose();
      const message = t(kind === "system_append" ? "pi.prompts.appendDeleted" : "pi.prompts.overrideDeleted");
      // A blank file had nothing worth putting back.
      toast.success(message, {
        description: t("pi.prompts.reloadNotice"), slot: SLOT, durationMs: former.trim() ? UNDO_MS : undefined,
        action: former.trim() ? {
          label: t("prompts.undo"),
          onClick: () => void piPromptCommands.replaceFile(kind, "missing", former)
            .catch((e: unknown) => toast.error(t("prompts.undoFailed", { reason: errorText(e) }), { slot: SLOT }))
            .finally(() => void reload()),
        } : undefined,
      });
    } catch (e) {
      toast.error(errorText(e) || t("pi.prompts.deleteFailed"), { slot: SLOT });
    } finally {
      setSaving(false);
      await reload();
    }
  };

  return (
    <>
      <SideSheet open={open} width={560} testId="pi-file-editor" title={t("pi.prompts.editTitle", { file })} onClose={close}
        footer={
          <>
            {state?.exists ? (
              <Button variant="outline" className="mr-auto text-danger" disabled={saving} onClick={() => void remove()} data-testid="pi-file-delete">
                {t("pi.prompts.deleteFile")}
              </Button>
            ) : null}
            <Button variant="outline" onClick={close} disabled={saving}>{t("common.cancel")}</Button>
            <Button onClick={submit} disabled={saving} data-testid="pi-file-save">{saving ? t("common.saving") : t("common.save")}</Button>
          </>
        }>
        <div className="flex flex-col gap-2 text-body text-fg-1">
          {kind === "system_override" ? (
            <p className="rounded-panel border border-warning bg-warning-soft p-2 text-caption text-warning-text" data-testid="pi-override-warning">
              {t("pi.prompts.systemOverrideWarning")}
            </p>
          ) : null}
          <JsonEditor language="markdown" ariaLabel={file} value={content} darkMode={dark} height={320}
            onChange={(text) => { setContent(text); setBlank(false); }} />
          {blank ? <span className="text-caption text-danger" data-testid="pi-file-blank">{t("pi.prompts.blankInstruction")}</span> : null}
        </div>
      </SideSheet>
      <ConfirmDialog open={confirming} variant="warning" title={t("pi.prompts.activateOverrideTitle")}
        message={t("pi.prompts.activateOverrideMessage")} confirmText={t("pi.prompts.saveAndConfigure")}
        onCancel={() => setConfirming(false)}
        onConfirm={async () => { setConfirming(false); await write(); }} testId="pi-override-confirm" />
    </>
  );
}

export function PiSystemPrompts() {
  const [editing, setEditing] = useState<{ kind: PiPromptFileKind; state: PiPromptFileState } | null>(null);
  return (
    <>
      <ul className="rounded-panel border border-line bg-surface shadow-v7-sm" data-testid="pi-system-files">
        {PI_PROMPT_FILES.map((f) => (
          <FileRow key={f.kind} kind={f.kind} file={f.file} recommended={f.recommended} onEdit={(state) => setEditing({ kind: f.kind, state })} />
        ))}
      </ul>
      <FileEditor kind={editing?.kind ?? "system_append"} state={editing?.state ?? null} onClose={() => setEditing(null)} />
    </>
  );
}
