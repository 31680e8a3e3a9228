// Pi's prompt templates: one Markdown file per slash command in the `prompts` folder of Pi's
// agent folder. Listed with their notes and argument hint, searched, copied as a command,
// added, edited (a rename moves the file) and deleted with undo. Every change carries the
// revision it read: a template changed meanwhile is refused, never overwritten.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { SideSheet } from "../components/SideSheet";
import { JsonEditor } from "../components/JsonEditor";
import { Button } from "../components/ui";
import { IconMore, IconPlus, IconSearch } from "../components/icons";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import { useDarkTheme } from "../providers/forms/useDarkTheme";
import { useUnsavedFlag } from "../components/useUnsaved";
import { unsaved } from "../lib/unsaved";
import { piPromptCommands, promptCommands } from "./api";
import { usePopover } from "../lib/usePopover";
import { useWindowPlacement } from "../components/windowPlacement";
import {
  descriptionPreview, frontMatterValue, templateMatches, templatePath, templateSlugError, withDescription, type PiPromptTemplate,
} from "./piLogic";

const SLOT = "prompts-result";
const UNDO_MS = 10000;
const TEMPLATES_KEY = ["prompts", "pi-templates"] as const;
const inputClass = "h-control w-full rounded-control border border-input bg-surface px-2.5 text-body text-fg-1";

/** A template row's menu: deleting is kept apart from the row's everyday buttons. */
function TemplateMenu({ slug, onDelete }: { slug: string; onDelete: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen, ref] = usePopover();
  // Placed in the window: the list's scrolling box would cut the menu of its last row off.
  const menu = useRef<HTMLDivElement>(null);
  const at = useWindowPlacement(open, ref, menu, "end");
  return (
    <div className="relative shrink-0" ref={ref}>
      <button type="button" aria-label={t("common.more")} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}
        data-testid={`pi-template-menu-${slug}`} className="rounded-control p-1.5 text-fg-2 hover:bg-selected hover:text-fg-1">
        <IconMore />
      </button>
      {open ? (
        <div ref={menu} role="menu" style={at ? { top: at.top, left: at.left } : { visibility: "hidden" }}
          className="fixed z-30 w-44 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
          <button type="button" role="menuitem" data-testid={`pi-template-delete-${slug}`} onClick={() => { setOpen(false); onDelete(); }}
            className="block w-full rounded-control px-3 py-1.5 text-left text-body text-danger hover:bg-subtle">{t("common.delete")}</button>
        </div>
      ) : null}
    </div>
  );
}

function TemplateEditor({ editing, open, taken, onClose }: {
  /** The template being edited, or null for a new one. */
  editing: PiPromptTemplate | null; open: boolean; taken: string[]; onClose: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const dark = useDarkTheme();
  const [slug, setSlug] = useState("");
  const [notes, setNotes] = useState("");
  const [body, setBody] = useState("");
  const [checked, setChecked] = useState(false);
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  // The notes have their own field: the text below holds the rest of the file.
  const initial = useMemo(() => ({
    slug: editing?.slug ?? "",
    notes: editing ? frontMatterValue(editing.content, "description") : "",
    body: editing ? withDescription(editing.content, "") : "",
  }), [editing]);
  useEffect(() => {
    if (!open) return;
    setSlug(initial.slug);
    setNotes(initial.notes);
    setBody(initial.body);
    setChecked(false);
    setSaving(false);
  }, [open, initial]);
  useUnsavedFlag(open && !saving && (slug !== initial.slug || notes !== initial.notes || body !== initial.body));
  const close = () => {
    if (!saving) unsaved.attempt(onClose);
  };
  const others = taken.filter((s) => s !== editing?.slug);
  const error = checked ? templateSlugError(slug, others) : null;
  const renamed = editing !== null && slug.trim() !== editing.slug;

  const submit = async () => {
    setChecked(true);
    if (templateSlugError(slug, others)) return nameRef.current?.focus();
    setSaving(true);
    const name = slug.trim();
    try {
      await piPromptCommands.saveTemplate(name, editing ? editing.slug : null, editing ? editing.revision : "missing",
        withDescription(body, notes));
      toast.success(t("pi.prompts.templateSaved", { slug: name }), { description: t("pi.prompts.reloadNotice"), slot: SLOT });
      onClose();
    } catch (e) {
      toast.error(t("pi.prompts.saveFailed"), { description: errorText(e) || undefined, slot: SLOT });
    } finally {
      setSaving(false);
      await client.invalidateQueries({ queryKey: TEMPLATES_KEY });
    }
  };

  return (
    <SideSheet open={open} width={560} testId="pi-template-editor" onClose={close}
      title={editing ? t("pi.prompts.editTemplateTitle", { slug: editing.slug }) : t("pi.prompts.newTemplateTitle")}
      footer={
        <>
          <Button variant="outline" onClick={close} disabled={saving}>{t("common.cancel")}</Button>
          <Button onClick={() => void submit()} disabled={saving} data-testid="pi-template-save">{saving ? t("common.saving") : t("common.save")}</Button>
        </>
      }>
      <div className="flex flex-col gap-4 text-body text-fg-1">
        <label className="flex flex-col gap-1">
          <span className="font-medium">{t("pi.prompts.templateName")}</span>
          <span className="flex items-center gap-1">
            <span className="font-mono text-fg-3">/</span>
            <input ref={nameRef} className={inputClass} value={slug} data-testid="pi-template-slug" aria-invalid={error ? true : undefined}
              onChange={(e) => setSlug(e.target.value)} />
          </span>
          {error ? <span className="text-caption text-danger" data-testid="pi-template-slug-error">{t(error)}</span> : (
            <span className="text-caption text-fg-3" data-testid="pi-template-path">
              {renamed ? t("pi.prompts.templateRename", { path: templatePath(slug) }) : t("pi.prompts.templateSaveTo", { path: templatePath(slug || "…") })}
            </span>
          )}
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium">{t("pi.prompts.templateNotes")}</span>
          <input className={inputClass} value={notes} data-testid="pi-template-notes" onChange={(e) => setNotes(e.target.value)} />
        </label>
        <div className="flex flex-col gap-1" data-testid="pi-template-content">
          <span className="font-medium">{t("pi.prompts.templateContent")}</span>
          <JsonEditor language="markdown" ariaLabel={t("pi.prompts.templateContent")} value={body} darkMode={dark} height={280}
            onChange={setBody} />
        </div>
      </div>
    </SideSheet>
  );
}

export function PiTemplates() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const query = useQuery({ queryKey: TEMPLATES_KEY, queryFn: piPromptCommands.templates, retry: false });
  const templates = query.data ?? null;
  const [search, setSearch] = useState("");
  const [editor, setEditor] = useState<{ editing: PiPromptTemplate | null } | null>(null);
  const shown = useMemo(() => (templates ?? []).filter((tpl) => templateMatches(tpl, search)), [templates, search]);
  const reload = () => client.invalidateQueries({ queryKey: TEMPLATES_KEY });

  const copyCommand = async (slug: string) => {
    try {
      await promptCommands.copyText(`/${slug}`);
      toast.success(t("pi.prompts.commandCopied", { slug }), { slot: SLOT });
    } catch {
      toast.error(t("prompts.copyFailed"), { slot: SLOT });
    }
  };

  const remove = async (tpl: PiPromptTemplate) => {
    try {
      await piPromptCommands.deleteTemplate(tpl.slug, tpl.revision);
    } catch (e) {
      toast.error(t("pi.prompts.deleteFailed"), { description: errorText(e) || undefined, slot: SLOT });
      await reload();
      return;
    }
    await reload();
    toast.success(t("pi.prompts.templateDeletedUndo", { slug: tpl.slug }), {
      slot: SLOT, durationMs: UNDO_MS,
      action: {
        label: t("prompts.undo"),
        onClick: () => void piPromptCommands.saveTemplate(tpl.slug, null, "missing", tpl.content)
          .then(() => toast.success(t("pi.prompts.templateRestored", { slug: tpl.slug }), { slot: SLOT }))
          .catch((e: unknown) => toast.error(t("prompts.undoFailed", { reason: errorText(e) }), { slot: SLOT }))
          .finally(() => void reload()),
      },
    });
  };

  return (
    <div className="flex flex-col gap-3" data-testid="pi-templates">
      <div className="flex items-center gap-2">
        <label className="relative flex min-w-28 flex-1 items-center">
          <span className="pointer-events-none absolute left-2 text-fg-3"><IconSearch size={14} /></span>
          <input type="search" value={search} onChange={(e) => setSearch(e.target.value)} data-testid="pi-template-search"
            placeholder={t("pi.prompts.searchTemplates")} aria-label={t("pi.prompts.searchTemplates")}
            className="h-control w-full min-w-0 rounded-control border border-line bg-surface pl-7 pr-2 text-body text-fg-1" />
        </label>
        <Button onClick={() => setEditor({ editing: null })} data-testid="pi-template-add"><IconPlus />{t("pi.prompts.addTemplate")}</Button>
      </div>
      {query.isError ? (
        <div className="flex items-center gap-2 text-body text-fg-2" data-testid="pi-templates-failed">
          <span>{t("pi.prompts.templatesLoadFailed")}</span>
          <Button size="sm" variant="outline" onClick={() => void query.refetch()}>{t("pi.prompts.refresh")}</Button>
        </div>
      ) : templates === null ? (
        <div className="text-body text-fg-3">{t("prompts.loading")}</div>
      ) : templates.length === 0 ? (
        <div className="py-8 text-center text-body text-fg-2" data-testid="pi-templates-empty">{t("pi.prompts.templatesEmpty")}</div>
      ) : shown.length === 0 ? (
        <div className="py-8 text-center text-body text-fg-2">{t("pi.prompts.noTemplateResults")}</div>
      ) : (
        <ul className="rounded-panel border border-line bg-surface shadow-v7-sm" data-testid="pi-template-list">
          {shown.map((tpl) => {
            const notes = descriptionPreview(frontMatterValue(tpl.content, "description"));
            const hint = frontMatterValue(tpl.content, "argument-hint").trim();
            return (
              <li key={tpl.slug} className="flex items-center gap-3 border-b border-line px-4 py-2.5 last:border-b-0" data-testid={`pi-template-${tpl.slug}`}>
                <div className="min-w-0 flex-1">
                  <div className="flex items-baseline gap-2">
                    <code className="font-mono text-body text-fg-1">/{tpl.slug}</code>
                    {hint ? <span className="truncate font-mono text-caption text-fg-3">{hint}</span> : null}
                  </div>
                  {notes ? <div className="truncate text-caption text-fg-2">{notes}</div> : null}
                </div>
                <Button size="sm" variant="ghost" onClick={() => void copyCommand(tpl.slug)}>{t("pi.prompts.copyCommand")}</Button>
                <Button size="sm" variant="ghost" onClick={() => setEditor({ editing: tpl })} data-testid={`pi-template-edit-${tpl.slug}`}>
                  {t("common.edit")}
                </Button>
                <TemplateMenu slug={tpl.slug} onDelete={() => void remove(tpl)} />
              </li>
            );
          })}
        </ul>
      )}
      <TemplateEditor open={editor !== null} editing={editor?.editing ?? null} taken={(templates ?? []).map((x) => x.slug)}
        onClose={() => setEditor(null)} />
    </div>
  );
}
