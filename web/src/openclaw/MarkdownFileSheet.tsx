// The editor sheet of one workspace or daily memory file: the Markdown editor filling the
// height, and a save button. The caller reads the file and hands its text in.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { SideSheet } from "../components/SideSheet";
import { JsonEditor } from "../components/JsonEditor";
import { Button } from "../components/ui";
import { useDarkTheme } from "../providers/forms/useDarkTheme";
import { useUnsavedFlag } from "../components/useUnsaved";
import { unsaved } from "../lib/unsaved";

export function MarkdownFileSheet({ open, filename, title, content, onSave, onClose, extraActions, testId = "markdown-file-sheet" }: {
  open: boolean;
  filename: string;
  title: string;
  /** The file's text; undefined while it is being read. */
  content: string | undefined;
  /** True when saved. */
  onSave: (text: string) => Promise<boolean>;
  onClose: () => void;
  extraActions?: ReactNode;
  testId?: string;
}) {
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const [draft, setDraft] = useState("");
  const [saved, setSaved] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (open && content !== undefined) {
      setDraft(content);
      setSaved(content);
    }
  }, [open, content]);
  // The sheet stays open after a save, so what counts as unsaved is the text against the last save.
  useUnsavedFlag(open && content !== undefined && draft !== saved);
  const close = () => {
    if (!saving) unsaved.attempt(onClose);
  };

  const save = async () => {
    setSaving(true);
    const text = draft;
    try {
      if (await onSave(text)) setSaved(text);
    } finally {
      setSaving(false);
    }
  };

  return (
    <SideSheet open={open} width={640} testId={testId} title={title} onClose={close}
      footer={
        <>
          {extraActions}
          <Button variant="outline" disabled={saving} onClick={close}>{t("common.close")}</Button>
          <Button disabled={saving || content === undefined} onClick={() => void save()} data-testid="markdown-file-save">
            {saving ? t("common.saving") : t("common.save")}
          </Button>
        </>
      }>
      {content === undefined ? (
        <div className="text-body text-fg-3">{t("prompts.loading")}</div>
      ) : (
        <div data-testid="markdown-file-editor">
          <JsonEditor language="markdown" ariaLabel={filename} value={draft} darkMode={dark} height="calc(100vh - 240px)"
            placeholder={`# ${filename}\n\n...`} onChange={setDraft} />
        </div>
      )}
    </SideSheet>
  );
}
