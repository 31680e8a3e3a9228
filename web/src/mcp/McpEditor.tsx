// The side sheet that adds or edits one MCP server: its name, how to reach it (a local
// command or a URL, as a form or as JSON), the apps it is written to and its description and
// links. Adding starts from a template or a pasted configuration, which may hold several
// servers to add at once. Checked on save; afterwards the messages follow the input. A name
// that already exists is said at once.
import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { SideSheet } from "../components/SideSheet";
import { Button, SegmentedControl } from "../components/ui";
import {
  editorErrors, emptyForm, formFromSpec, metaOf, recordToSave, specFromForm, transportOf, type EditorError, type McpAppId,
  type McpMeta, type McpServer, type Pair, type SpecForm, type Transport, sseNotes } from "./logic";
import {
  MCP_TEMPLATES, parseDefinitionJson, recognisePaste, definitionJsonText, splitTags, templateServer, uniqueName, type JsonModeResult,
  type PasteResult,
} from "./paste";

const inputClass = "h-control w-full rounded-control border border-input bg-surface px-2.5 text-body text-fg-1";
const IS_WINDOWS = typeof navigator !== "undefined" && /Windows/.test(navigator.userAgent);

function PairRows({ rows, onChange, label, masked, testId }: {
  rows: Pair[]; onChange: (rows: Pair[]) => void; label: string; masked: boolean; testId: string;
}) {
  const { t } = useTranslation();
  const [shown, setShown] = useState<Record<number, boolean>>({});
  return (
    <div className="flex flex-col gap-1.5" data-testid={testId}>
      <span className="font-medium">{label}</span>
      {rows.map((row, i) => (
        <div key={i} className="flex gap-1.5">
          <input className={inputClass} value={row.key} aria-label={t("mcp.editor.key")} placeholder={t("mcp.editor.key")}
            onChange={(e) => onChange(rows.map((r, j) => (j === i ? { ...r, key: e.target.value } : r)))} />
          <input className={inputClass} value={row.value} type={masked && !shown[i] ? "password" : "text"} aria-label={t("mcp.editor.value")}
            placeholder={t("mcp.editor.value")}
            onChange={(e) => onChange(rows.map((r, j) => (j === i ? { ...r, value: e.target.value } : r)))} />
          {masked ? (
            <Button variant="ghost" size="sm" aria-label={t("mcp.editor.showValue")} aria-pressed={shown[i] === true}
              onClick={() => setShown((s) => ({ ...s, [i]: !s[i] }))}>{shown[i] ? "◉" : "◎"}</Button>
          ) : null}
          <Button variant="ghost" size="sm" aria-label={t("mcp.editor.removeRow")} onClick={() => onChange(rows.filter((_, j) => j !== i))}>×</Button>
        </div>
      ))}
      <Button variant="outline" size="sm" className="self-start" onClick={() => onChange([...rows, { key: "", value: "" }])}>
        {t("mcp.editor.addRow")}
      </Button>
    </div>
  );
}

// One row per argument: an argument may hold spaces (a path, a quoted phrase), and a row being
// typed keeps its text as it is; empty rows are left out of the saved command.
function ArgRows({ args, onChange, label }: { args: string[]; onChange: (args: string[]) => void; label: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-1.5" data-testid="mcp-args">
      <span className="font-medium">{label}</span>
      {args.map((arg, i) => (
        <div key={i} className="flex gap-1.5" data-testid="mcp-arg-row">
          <input className={inputClass} value={arg} aria-label={`${label} ${i + 1}`} placeholder={i === 0 ? "-y" : undefined}
            onChange={(e) => onChange(args.map((a, j) => (j === i ? e.target.value : a)))} />
          <Button variant="ghost" size="sm" aria-label={t("mcp.editor.removeRow")} onClick={() => onChange(args.filter((_, j) => j !== i))}>×</Button>
        </div>
      ))}
      <Button variant="outline" size="sm" className="self-start" data-testid="mcp-arg-add" onClick={() => onChange([...args, ""])}>
        {t("mcp.editor.addRow")}
      </Button>
    </div>
  );
}

interface BatchChoice {
  include: boolean;
  replace: boolean;
}

export interface BatchItem {
  record: McpServer;
  replaced: boolean;
}

export function McpEditor({ open, editing, servers, columns, installed = {}, busy = false, onClose, onSave, onSaveBatch }: {
  open: boolean;
  editing: McpServer | null;
  servers: McpServer[];
  columns: McpAppId[];
  /** Which apps are set up here; one known to be absent gets nothing written, and is marked so. */
  installed?: Partial<Record<McpAppId, boolean>>;
  /** Another change of the page runs (an undo from a toast): saving waits for it. */
  busy?: boolean;
  onClose: () => void;
  onSave: (server: McpServer, adding: boolean) => Promise<string | null>;
  /** Saves the items one by one; gives each failed item's error by id. */
  onSaveBatch: (items: BatchItem[]) => Promise<Record<string, string>>;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [form, setForm] = useState<SpecForm>(emptyForm);
  const [ticked, setTicked] = useState<Partial<Record<McpAppId, boolean>>>({});
  const [meta, setMeta] = useState<McpMeta>(metaOf(null));
  const [tagsText, setTagsText] = useState("");
  const [metaOpen, setMetaOpen] = useState(false);
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [showValues, setShowValues] = useState(false);
  const [jsonMode, setJsonMode] = useState(false);
  const [jsonText, setJsonText] = useState("");
  const [jsonResult, setJsonResult] = useState<JsonModeResult | null>(null);
  const [pasteText, setPasteText] = useState("");
  const [paste, setPaste] = useState<PasteResult | null>(null);
  const [choices, setChoices] = useState<Record<string, BatchChoice>>({});
  const [batchErrors, setBatchErrors] = useState<Record<string, string>>({});
  const nameRef = useRef<HTMLInputElement>(null);
  const jsonRef = useRef<HTMLTextAreaElement>(null);
  const commandRef = useRef<HTMLInputElement>(null);
  const urlRef = useRef<HTMLInputElement>(null);
  const focusAfterSwitch = useRef<RefObject<HTMLInputElement | null> | null>(null);
  useLayoutEffect(() => {
    const field = focusAfterSwitch.current;
    if (!field?.current) return;
    focusAfterSwitch.current = null;
    field.current.focus();
  });
  const adding = editing === null;
  const existingIds = useMemo(() => servers.map((s) => s.id), [servers]);

  // The form starts afresh once per opening: the shown apps (from the settings) may arrive or
  // change while it is open, and must not wipe what was typed; they only seed the ticks. The
  // reset runs before the opened form is first painted, so nothing typed into it is reset.
  const shownApps = useRef(columns);
  shownApps.current = columns;
  useLayoutEffect(() => {
    if (!open) return;
    const columns = shownApps.current;
    setName(editing?.id ?? "");
    setForm(editing ? formFromSpec(editing.server) : emptyForm());
    setTicked(editing ? { ...editing.apps } : Object.fromEntries(columns.map((a) => [a, true])));
    const m = metaOf(editing);
    setMeta(m);
    setTagsText(m.tags.join(", "));
    setMetaOpen(false);
    setTried(false);
    setSaving(false);
    setFailure(null);
    setShowValues(false);
    setJsonMode(false);
    setJsonResult(null);
    setPasteText("");
    setPaste(null);
    setChoices({});
    setBatchErrors({});
  }, [open, editing]);

  const errors = editorErrors(name, form, existingIds, adding);
  const shown = (e: EditorError) => errors.includes(e) && (tried || e === "nameExists");
  const set = (patch: Partial<SpecForm>) => setForm((f) => ({ ...f, ...patch }));
  const batch = paste && paste.items.length > 1 ? paste : null;

  const applyTemplate = (id: string) => {
    const template = MCP_TEMPLATES.find((x) => x.id === id);
    if (!template) return;
    setName(uniqueName(template.id, existingIds));
    setForm(formFromSpec(templateServer(template, IS_WINDOWS)));
    setJsonMode(false);
    const m: McpMeta = {
      displayName: template.name !== template.id ? template.name : "", description: t(`mcp.presets.${id}.description`),
      tags: template.tags, homepage: template.homepage, docs: template.docs,
    };
    setMeta(m);
    setTagsText(m.tags.join(", "));
  };

  const onPaste = (text: string) => {
    setPasteText(text);
    const result = recognisePaste(text);
    setPaste(result);
    setBatchErrors({});
    if (!result) return;
    if (result.items.length === 1) {
      const [item] = result.items;
      if (item.name) setName(item.name);
      setForm(formFromSpec(item.definition));
      setJsonMode(false);
    } else {
      setChoices(Object.fromEntries(result.items.map((item) => {
        const exists = existingIds.includes(item.name ?? "");
        return [item.name ?? "", { include: !exists, replace: false }];
      })));
    }
  };

  const editJson = (text: string) => {
    setJsonText(text);
    const result = parseDefinitionJson(text, form);
    setJsonResult(result);
    if ("form" in result) setForm(result.form);
  };
  const switchMode = (json: boolean) => {
    if (json === jsonMode) return;
    if (json) {
      setJsonText(definitionJsonText(form, showValues));
      setJsonResult(null);
    } else if (jsonResult && "error" in jsonResult && jsonResult.error === "syntax") {
      return;
    }
    setJsonMode(json);
  };
  const toggleShowValues = (show: boolean) => {
    setShowValues(show);
    if (jsonMode && !(jsonResult && "error" in jsonResult)) setJsonText(definitionJsonText(form, show));
  };
  const jsonError = jsonMode && jsonResult && "error" in jsonResult ? jsonResult : null;
  const jsonErrorText = !jsonError ? null
    : jsonError.error === "syntax"
      ? (jsonError.line ? t("mcp.editor.json.syntaxLine", { line: jsonError.line }) : t("mcp.editor.json.syntax"))
      : jsonError.error === "notObject" ? t("mcpPage.drawer.jsonNotObject") : t("mcpPage.drawer.jsonMaskedUnknown", { key: jsonError.key });

  const submitOne = async () => {
    setTried(true);
    if (jsonError) {
      jsonRef.current?.focus();
      return;
    }
    if (errors.length > 0) {
      // The first field in error takes the focus: the name, else the command or the URL.
      const first = errors[0];
      if (first.startsWith("name")) {
        nameRef.current?.focus();
        return;
      }
      const field = first === "commandRequired" ? commandRef : urlRef;
      if (jsonMode) {
        // The command and the URL are the form's fields, and their messages stand under them:
        // in JSON mode neither is on screen, so the save seemed to do nothing. The text parsed,
        // so the form can be shown; the field is focused once it is there.
        focusAfterSwitch.current = field;
        setJsonMode(false);
        return;
      }
      field.current?.focus();
      return;
    }
    setSaving(true);
    setFailure(null);
    const record = recordToSave(editing?.id ?? name, specFromForm(form), ticked, columns, editing ?? undefined,
      { ...meta, tags: splitTags(tagsText) });
    const error = await onSave(record, adding);
    setSaving(false);
    if (error !== null) {
      setFailure(error);
      setTimeout(() => setFailure((f) => (f === error ? null : f)), 6000);
    }
  };

  const batchSelected = batch ? batch.items.filter((item) => choices[item.name ?? ""]?.include) : [];
  const batchReplaced = batchSelected.filter((item) => existingIds.includes(item.name ?? "")).length;
  const submitBatch = async () => {
    if (!batch) return;
    if (batchSelected.length === 0) {
      setFailure(t("mcp.editor.paste.selectOne"));
      return;
    }
    setSaving(true);
    setFailure(null);
    const items: BatchItem[] = batchSelected.map((item) => {
      const id = item.name ?? "";
      const stored = servers.find((s) => s.id === id);
      return { record: recordToSave(id, item.definition, ticked, columns, stored), replaced: stored !== undefined };
    });
    const failed = await onSaveBatch(items);
    setSaving(false);
    setBatchErrors(failed);
  };

  // Ticked apps that are not set up here: their writers write nothing, which the form says.
  const absentTicked = columns.filter((a) => ticked[a] === true && installed[a] === false);
  const { overHttp: sseOverHttp, refused: sseRefused } = sseNotes(form.transport, ticked, columns, !!batch);
  const pasteFormat = paste ? t(`mcpPage.drawer.pasteFormats.${paste.format}`) : "";

  return (
    <SideSheet open={open} width={600} testId="mcp-editor" trackUnsaved
      title={adding ? t("mcp.editor.addTitle") : t("mcp.editor.editTitle")}
      onClose={() => !saving && onClose()}
      footer={(close) =>
        <>
          <Button variant="outline" onClick={close} disabled={saving} data-testid="mcp-editor-back">{t("common.back")}</Button>
          {batch ? (
            <Button onClick={() => void submitBatch()} disabled={saving || busy} data-testid="mcp-save">
              {batchReplaced > 0
                ? t("mcp.editor.paste.addReplace", { count: batchSelected.length - batchReplaced, replaced: batchReplaced })
                : t("mcp.editor.paste.add", { count: batchSelected.length })}
            </Button>
          ) : (
            <Button onClick={() => void submitOne()} disabled={saving || busy} data-testid="mcp-save">
              {saving ? t("common.saving") : t("common.save")}
            </Button>
          )}
        </>
      }>
      <div className="flex flex-col gap-4 text-body text-fg-1">
        {adding ? (
          <div className="flex flex-col gap-1.5" data-testid="mcp-templates">
            <span className="font-medium">{t("mcp.editor.fromTemplate")}</span>
            <div className="flex flex-wrap gap-1.5">
              {MCP_TEMPLATES.map((tpl) => (
                <Button key={tpl.id} variant="outline" size="sm" data-testid={`mcp-template-${tpl.id}`}
                  title={t(`mcp.presets.${tpl.id}.description`)} onClick={() => applyTemplate(tpl.id)}>
                  {t(`mcpPage.templateLabels.${tpl.id}`, { defaultValue: tpl.id })}
                </Button>
              ))}
            </div>
          </div>
        ) : null}
        {adding ? (
          <label className="flex flex-col gap-1">
            <span className="font-medium">{t("mcp.editor.paste.label")}</span>
            <textarea className="min-h-20 w-full rounded-control border border-input bg-surface p-2 font-mono text-caption"
              data-testid="mcp-paste" value={pasteText} placeholder={'{ "mcpServers": { … } }'}
              onChange={(e) => onPaste(e.target.value)} />
            {pasteText.trim() !== "" && !paste ? (
              <span className="whitespace-pre-line text-caption text-fg-2" data-testid="mcp-paste-help">{t("mcpPage.drawer.pasteHelp")}</span>
            ) : null}
            {paste && paste.items.length === 1 ? (
              <span className="text-caption text-success" data-testid="mcp-paste-result">
                {paste.items[0].name
                  ? t("mcp.editor.paste.recognized", { format: pasteFormat, name: paste.items[0].name })
                  : t("mcp.editor.paste.recognizedNoName", { format: pasteFormat })}
              </span>
            ) : null}
          </label>
        ) : null}
        {batch ? (
          <div className="flex flex-col gap-1.5" data-testid="mcp-batch">
            <div className="flex items-center justify-between">
              <span className="font-medium">{t("mcp.editor.paste.found", { count: batch.items.length, format: pasteFormat })}</span>
              <Button variant="ghost" size="sm" onClick={() => onPaste("")}>{t("mcp.editor.paste.clear")}</Button>
            </div>
            {batch.items.map((item) => {
              const id = item.name ?? "";
              const exists = existingIds.includes(id);
              const choice = choices[id] ?? { include: false, replace: false };
              return (
                <div key={id} className="flex flex-col gap-0.5 rounded-control border border-line px-2 py-1.5" data-testid={`mcp-batch-${id}`}>
                  <div className="flex items-center gap-2">
                    <input type="checkbox" checked={choice.include} aria-label={id}
                      onChange={(e) => setChoices((c) => ({ ...c, [id]: { include: e.target.checked, replace: e.target.checked && exists } }))} />
                    <span className="font-medium">{id}</span>
                    <span className="text-caption text-fg-3">{transportOf(item.definition)}</span>
                    <span className="text-caption text-fg-3">{exists ? t("mcp.editor.paste.exists") : t("mcp.editor.paste.new")}</span>
                    {exists ? (
                      <span className="ml-auto flex gap-1">
                        <Button size="sm" variant={choice.include ? "ghost" : "outline"}
                          onClick={() => setChoices((c) => ({ ...c, [id]: { include: false, replace: false } }))}>{t("mcp.editor.paste.skip")}</Button>
                        <Button size="sm" variant={choice.include ? "outline" : "ghost"} data-testid={`mcp-batch-replace-${id}`}
                          onClick={() => setChoices((c) => ({ ...c, [id]: { include: true, replace: true } }))}>{t("mcp.editor.paste.replace")}</Button>
                      </span>
                    ) : null}
                  </div>
                  {batchErrors[id] ? <span className="text-caption text-danger">{batchErrors[id]}</span> : null}
                </div>
              );
            })}
          </div>
        ) : (
          <>
            <label className="flex flex-col gap-1">
              <span className="font-medium">{t("mcp.editor.name")}</span>
              <input ref={nameRef} className={inputClass} value={name} readOnly={!adding} data-testid="mcp-name"
                placeholder="context7" onChange={(e) => setName(e.target.value)} />
              {shown("nameRequired") ? <span className="text-caption text-danger">{t("mcp.editor.errors.nameRequired")}</span> : null}
              {shown("nameSpaces") ? <span className="text-caption text-danger">{t("mcp.editor.errors.nameSpaces")}</span> : null}
              {shown("nameExists") ? <span className="text-caption text-danger">{t("mcp.editor.errors.nameExists", { name })}</span> : null}
            </label>
            <div className="flex flex-col gap-1">
              <div className="flex items-center justify-between">
                <span className="font-medium">{t("mcp.editor.connection")}</span>
                {/* Another view of the same connection, not a change to it: no unsaved mark. */}
                <div data-unsaved-ignore>
                  <SegmentedControl<"form" | "json"> value={jsonMode ? "json" : "form"} label={t("mcp.editor.connection")}
                    onChange={(v) => switchMode(v === "json")}
                    options={[{ value: "form", label: t("mcp.editor.form") }, { value: "json", label: "JSON" }]} />
                </div>
              </div>
            </div>
            {jsonMode ? (
              <label className="flex flex-col gap-1">
                <textarea ref={jsonRef} className="min-h-48 w-full rounded-control border border-input bg-surface p-2 font-mono text-caption"
                  data-testid="mcp-json" value={jsonText} spellCheck={false} aria-label="JSON" onChange={(e) => editJson(e.target.value)} />
                {jsonErrorText ? (
                  // The syntax error and what it blocks are two sentences: on one line they ran
                  // together ("There is a syntax error Fix it …").
                  <span className="flex flex-col text-caption text-danger" data-testid="mcp-json-error">
                    <span>{jsonErrorText}</span>
                    {jsonError?.error === "syntax" ? <span data-testid="mcp-json-fix">{t("mcp.editor.json.fixToSwitch")}</span> : null}
                  </span>
                ) : null}
              </label>
            ) : (
              <>
                <div className="flex flex-col gap-1">
                  <span className="font-medium">{t("mcp.editor.transport")}</span>
                  <SegmentedControl<Transport> value={form.transport} label={t("mcp.editor.transport")} onChange={(v) => set({ transport: v })}
                    options={[{ value: "stdio", label: t("mcp.editor.stdio") }, { value: "http", label: "HTTP" }, { value: "sse", label: "SSE" }]} />
                </div>
                {form.transport === "stdio" ? (
                  <>
                    <label className="flex flex-col gap-1">
                      <span className="font-medium">{t("mcp.editor.command")}</span>
                      <input ref={commandRef} className={inputClass} value={form.command} data-testid="mcp-command" placeholder="npx"
                        onChange={(e) => set({ command: e.target.value })} />
                      {shown("commandRequired") ? <span className="text-caption text-danger">{t("mcp.editor.errors.commandRequired")}</span> : null}
                    </label>
                    <ArgRows args={form.args} onChange={(args) => set({ args })} label={t("mcp.editor.args")} />
                    <PairRows rows={form.env} onChange={(env) => set({ env })} label={t("mcp.editor.env")} masked={!showValues} testId="mcp-env" />
                    <label className="flex flex-col gap-1">
                      <span className="font-medium">{t("mcp.editor.cwd")}</span>
                      <input className={inputClass} value={form.cwd} onChange={(e) => set({ cwd: e.target.value })} />
                    </label>
                  </>
                ) : (
                  <>
                    <label className="flex flex-col gap-1">
                      <span className="font-medium">URL</span>
                      <input ref={urlRef} className={inputClass} value={form.url} data-testid="mcp-url" placeholder="https://example.com/mcp"
                        onChange={(e) => set({ url: e.target.value })} />
                      {shown("urlRequired") ? <span className="text-caption text-danger">{t("mcpPage.drawer.errors.urlRequired")}</span> : null}
                      {shown("urlScheme") ? <span className="text-caption text-danger">{t("mcpPage.drawer.errors.urlScheme")}</span> : null}
                    </label>
                    <PairRows rows={form.headers} onChange={(headers) => set({ headers })} label={t("mcp.editor.headers")}
                      masked={!showValues} testId="mcp-headers" />
                  </>
                )}
                {Object.keys(form.extra).length > 0 ? (
                  <div className="flex items-center gap-2 text-caption text-fg-2" data-testid="mcp-extra">
                    {t("mcp.editor.extraFields", { count: Object.keys(form.extra).length })}: {Object.keys(form.extra).join(", ")}
                    <Button variant="ghost" size="sm" onClick={() => switchMode(true)}>{t("mcp.editor.editInJson")}</Button>
                  </div>
                ) : null}
              </>
            )}
            {(form.env.length > 0 || form.headers.length > 0) ? (
              <label className="flex items-center gap-2 text-caption text-fg-2">
                <input type="checkbox" checked={showValues} data-testid="mcp-show-values" onChange={(e) => toggleShowValues(e.target.checked)} />
                {t("mcp.editor.showValues")}
              </label>
            ) : null}
          </>
        )}
        <fieldset className="flex flex-col gap-1.5">
          <legend className="mb-1 font-medium">{t("mcp.editor.writeTo")}</legend>
          <div className="flex flex-wrap gap-x-4 gap-y-1.5">
            {columns.map((app) => (
              <label key={app} className="flex items-center gap-1.5">
                <input type="checkbox" data-testid={`mcp-write-${app}`} checked={ticked[app] === true}
                  onChange={(e) => setTicked((tk) => ({ ...tk, [app]: e.target.checked }))} />
                {APP_NAMES[app]}
                {installed[app] === false ? <span className="text-caption text-fg-3" data-testid={`mcp-absent-${app}`}>({t("common.notInstalled")})</span> : null}
              </label>
            ))}
          </div>
          {absentTicked.length > 0 ? (
            <span className="text-caption text-fg-2" data-testid="mcp-absent-note">
              {t("mcp.editor.notInstalledTicked", { apps: absentTicked.map((a) => APP_NAMES[a]).join(t("common.listSeparator")), count: absentTicked.length })}
            </span>
          ) : null}
          {sseOverHttp.length > 0 ? (
            <span className="text-caption text-warning" data-testid="mcp-sse-http">
              {t("mcp.editor.sseOverHttp", { apps: sseOverHttp.map((a) => APP_NAMES[a]).join(t("common.listSeparator")) })}
            </span>
          ) : null}
          {sseRefused.length > 0 ? (
            <span className="flex flex-col text-caption text-warning" data-testid="mcp-sse-refused">
              <span className="font-medium">{t("mcp.editor.sseUnsupported", { apps: sseRefused.map((a) => APP_NAMES[a]).join(t("common.listSeparator")) })}</span>
              <span>{t("mcp.editor.sseUnsupportedHint")}</span>
            </span>
          ) : null}
        </fieldset>
        {!batch ? (
          <details open={metaOpen} onToggle={(e) => setMetaOpen((e.target as HTMLDetailsElement).open)} data-testid="mcp-meta">
            <summary className="cursor-pointer font-medium">{t("mcp.editor.meta.title")}</summary>
            <div className="mt-2 flex flex-col gap-2">
              {(["displayName", "description", "tags", "homepage", "docs"] as const).map((key) => (
                <label key={key} className="flex flex-col gap-1">
                  <span>{t(`mcp.editor.meta.${key}`)}</span>
                  {key === "tags" ? (
                    <input className={inputClass} value={tagsText} data-testid="mcp-meta-tags" onChange={(e) => setTagsText(e.target.value)} />
                  ) : (
                    <input className={inputClass} value={meta[key]} data-testid={`mcp-meta-${key}`}
                      onChange={(e) => setMeta((m) => ({ ...m, [key]: e.target.value }))} />
                  )}
                </label>
              ))}
            </div>
          </details>
        ) : null}
        {failure ? <div role="alert" className="text-caption text-danger" data-testid="mcp-save-error">{failure}</div> : null}
      </div>
    </SideSheet>
  );
}
