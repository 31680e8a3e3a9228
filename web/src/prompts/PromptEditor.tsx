// The side sheet that adds or edits one prompt: name, note and the text in the Markdown editor.
// Checked on submit only; once a message shows, it follows the input.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { SideSheet } from "../components/SideSheet";
import { JsonEditor } from "../components/JsonEditor";
import { Button } from "../components/ui";
import { useDarkTheme } from "../providers/forms/useDarkTheme";
import { useUnsavedFlag } from "../components/useUnsaved";
import { unsaved } from "../lib/unsaved";
import { useFormatBytes } from "../lib/useFormatBytes";
import { codePoints, PROMPT_SIZE, targetFileName, utf8Bytes, validateDraft, type DraftErrors, type Prompt, type PromptDraft } from "./logic";

const inputClass = "h-control w-full rounded-control border border-input bg-surface px-2.5 text-body text-fg-1";

export function PromptEditor({ app, open, editing, onClose, onSave }: {
  app: AppId;
  open: boolean;
  /** The prompt being edited, or null for a new one. */
  editing: Prompt | null;
  onClose: () => void;
  onSave: (draft: PromptDraft, existing: Prompt | null) => Promise<boolean>;
}) {
  const { t, i18n } = useTranslation();
  const formatBytes = useFormatBytes();
  const size = (bytes: number) => formatBytes(bytes, PROMPT_SIZE);
  const dark = useDarkTheme();
  const [draft, setDraft] = useState<PromptDraft>({ name: "", description: "", content: "" });
  const [checked, setChecked] = useState(false);
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);

  const [ready, setReady] = useState(false);
  useEffect(() => {
    setReady(open);
    if (!open) return;
    setDraft({ name: editing?.name ?? "", description: editing?.description ?? "", content: editing?.content ?? "" });
    setChecked(false);
    setSaving(false);
  }, [open, editing]);

  const initial = { name: editing?.name ?? "", description: editing?.description ?? "", content: editing?.content ?? "" };
  useUnsavedFlag(open && ready && !saving && (draft.name !== initial.name || draft.description !== initial.description || draft.content !== initial.content));
  const close = () => {
    if (!saving) unsaved.attempt(onClose);
  };

  const errors: DraftErrors = checked ? validateDraft(app, draft, size) : {};
  const file = targetFileName(app);
  const appName = APP_NAMES[app];
  const hermes = APPS[app].prompts?.texts === "hermes";

  const submit = async () => {
    const found = validateDraft(app, draft, size);
    setChecked(true);
    if (found.name) return nameRef.current?.focus();
    if (found.content) return contentRef.current?.querySelector<HTMLElement>(".cm-content")?.focus();
    setSaving(true);
    try {
      if (await onSave(draft, editing)) onClose();
    } finally {
      setSaving(false);
    }
  };

  let submitLabel = t("common.save");
  if (!editing) submitLabel = t("prompts.addSubmit");
  else if (editing.enabled) submitLabel = APPS[app].prompts?.texts === "pi" ? t("prompts.saveAndWritePi") : t("prompts.saveAndOverwrite", { file });

  const bytes = utf8Bytes(draft.content);
  const limit = APPS[app].prompts?.byteLimit;
  return (
    <SideSheet open={open} width={560} testId="prompt-editor" modal={false}
      title={editing ? t("prompts.editTitle", { name: editing.name }) : t("prompts.addTitle", { appName })}
      onClose={close}
      footer={
        <>
          <Button variant="outline" onClick={close} disabled={saving}>{t("common.cancel")}</Button>
          <Button onClick={() => void submit()} disabled={saving} data-testid="prompt-submit">
            {saving ? t("common.saving") : submitLabel}
          </Button>
        </>
      }>
      <div className="flex flex-col gap-4">
        <label className="flex flex-col gap-1 text-body text-fg-1">
          <span className="font-medium">{t("prompts.name")}</span>
          <input ref={nameRef} className={inputClass} value={draft.name} data-testid="prompt-name"
            placeholder={t(hermes ? "prompts.namePlaceholderHermes" : "prompts.namePlaceholder")}
            aria-invalid={errors.name ? true : undefined}
            onChange={(e) => setDraft((d) => ({ ...d, name: e.target.value }))} />
          {errors.name ? <span className="text-caption text-danger">{t(hermes ? "prompts.nameRequiredHermes" : "prompts.nameRequired")}</span> : null}
        </label>
        <label className="flex flex-col gap-1 text-body text-fg-1">
          <span className="font-medium">{t("prompts.description")}</span>
          <input className={inputClass} value={draft.description} data-testid="prompt-description"
            placeholder={t("prompts.descriptionPlaceholder")}
            onChange={(e) => setDraft((d) => ({ ...d, description: e.target.value }))} />
        </label>
        <div className="flex flex-col gap-1 text-body text-fg-1" ref={contentRef} data-testid="prompt-content">
          <span className="font-medium">{t("prompts.content")}</span>
          <JsonEditor language="markdown" ariaLabel={t("prompts.content")} value={draft.content} darkMode={dark} height={260}
            placeholder={hermes ? t("prompts.contentPlaceholderHermes") : t("prompts.contentPlaceholder", { file, appName })}
            onChange={(text) => setDraft((d) => ({ ...d, content: text }))} />
          <span className="text-caption text-fg-3" data-testid="prompt-counter">
            {limit !== undefined
              ? `${size(bytes)} / ${formatBytes(limit, { ...PROMPT_SIZE, fractionDigits: 0 })}`
              : t("prompts.charCount", { chars: codePoints(draft.content).toLocaleString(i18n.language), size: size(bytes) })}
          </span>
          {errors.content ? <span className="text-caption text-danger">{t(errors.content.limit === "client" ? "prompts.mcodeTooLarge" : "prompts.tooLarge", { size: errors.content.size })}</span> : null}
        </div>
      </div>
    </SideSheet>
  );
}
