// The side sheet that adds or edits one MCP server: its name, how to reach it (a local
// command or a URL) and the apps it is written to. Checked on save; afterwards the messages
// follow the input. A name that already exists is said at once.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { SideSheet } from "../components/SideSheet";
import { Button, SegmentedControl } from "../components/ui";
import {
  editorErrors, emptyForm, formFromSpec, recordToSave, specFromForm, type EditorError, type McpAppId, type McpServer,
  type Pair, type SpecForm, type Transport,
} from "./logic";

const inputClass = "h-control w-full rounded-control border border-line-strong bg-surface px-2.5 text-body text-fg-1 placeholder:text-fg-3";

function PairRows({ rows, onChange, label, masked, testId }: {
  rows: Pair[]; onChange: (rows: Pair[]) => void; label: string; masked: boolean; testId: string;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-1.5" data-testid={testId}>
      <span className="font-medium">{label}</span>
      {rows.map((row, i) => (
        <div key={i} className="flex gap-1.5">
          <input className={inputClass} value={row.key} aria-label={t("mcp.editor.key")} placeholder={t("mcp.editor.key")}
            onChange={(e) => onChange(rows.map((r, j) => (j === i ? { ...r, key: e.target.value } : r)))} />
          <input className={inputClass} value={row.value} type={masked ? "password" : "text"} aria-label={t("mcp.editor.value")}
            placeholder={t("mcp.editor.value")}
            onChange={(e) => onChange(rows.map((r, j) => (j === i ? { ...r, value: e.target.value } : r)))} />
          <Button variant="ghost" size="sm" aria-label={t("mcp.editor.removeRow")} onClick={() => onChange(rows.filter((_, j) => j !== i))}>×</Button>
        </div>
      ))}
      <Button variant="outline" size="sm" className="self-start" onClick={() => onChange([...rows, { key: "", value: "" }])}>
        {t("mcp.editor.addRow")}
      </Button>
    </div>
  );
}

export function McpEditor({ open, editing, existingIds, columns, onClose, onSave }: {
  open: boolean;
  editing: McpServer | null;
  existingIds: string[];
  columns: McpAppId[];
  onClose: () => void;
  onSave: (server: McpServer, adding: boolean) => Promise<string | null>;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [form, setForm] = useState<SpecForm>(emptyForm);
  const [ticked, setTicked] = useState<Partial<Record<McpAppId, boolean>>>({});
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [showValues, setShowValues] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const adding = editing === null;

  useEffect(() => {
    if (!open) return;
    setName(editing?.id ?? "");
    setForm(editing ? formFromSpec(editing.server) : emptyForm());
    setTicked(editing ? { ...editing.apps } : Object.fromEntries(columns.map((a) => [a, true])));
    setTried(false);
    setSaving(false);
    setFailure(null);
    setShowValues(false);
  }, [open, editing, columns]);

  const errors = editorErrors(name, form, existingIds, adding);
  const shown = (e: EditorError) => errors.includes(e) && (tried || e === "nameExists");
  const set = (patch: Partial<SpecForm>) => setForm((f) => ({ ...f, ...patch }));

  const submit = async () => {
    setTried(true);
    if (errors.length > 0) {
      if (errors[0].startsWith("name")) nameRef.current?.focus();
      return;
    }
    setSaving(true);
    setFailure(null);
    const record = recordToSave(editing?.id ?? name, specFromForm(form), ticked, columns, editing ?? undefined);
    const error = await onSave(record, adding);
    setSaving(false);
    if (error !== null) setFailure(error);
  };

  const sseWarning = form.transport === "sse" ? columns.filter((a) => ticked[a] && (a === "pi" || a === "agy")) : [];
  return (
    <SideSheet open={open} width={560} testId="mcp-editor" trackUnsaved
      title={adding ? t("mcp.editor.addTitle") : t("mcp.editor.editTitle")}
      onClose={() => !saving && onClose()}
      footer={
        <>
          <Button variant="outline" onClick={onClose} disabled={saving}>{t("common.cancel")}</Button>
          <Button onClick={() => void submit()} disabled={saving} data-testid="mcp-save">
            {saving ? t("common.saving") : t("common.save")}
          </Button>
        </>
      }>
      <div className="flex flex-col gap-4 text-body text-fg-1">
        <label className="flex flex-col gap-1">
          <span className="font-medium">{t("mcp.editor.name")}</span>
          <input ref={nameRef} className={inputClass} value={name} readOnly={!adding} data-testid="mcp-name"
            placeholder="context7" onChange={(e) => setName(e.target.value)} />
          {shown("nameRequired") ? <span className="text-caption text-danger">{t("mcp.editor.errors.nameRequired")}</span> : null}
          {shown("nameSpaces") ? <span className="text-caption text-danger">{t("mcp.editor.errors.nameSpaces")}</span> : null}
          {shown("nameExists") ? <span className="text-caption text-danger">{t("mcp.editor.errors.nameExists", { name })}</span> : null}
        </label>
        <div className="flex flex-col gap-1">
          <span className="font-medium">{t("mcp.editor.transport")}</span>
          <SegmentedControl<Transport> value={form.transport} label={t("mcp.editor.transport")} onChange={(v) => set({ transport: v })}
            options={[{ value: "stdio", label: t("mcp.editor.stdio") }, { value: "http", label: "HTTP" }, { value: "sse", label: "SSE" }]} />
        </div>
        {form.transport === "stdio" ? (
          <>
            <label className="flex flex-col gap-1">
              <span className="font-medium">{t("mcp.editor.command")}</span>
              <input className={inputClass} value={form.command} data-testid="mcp-command" placeholder="npx"
                onChange={(e) => set({ command: e.target.value })} />
              {shown("commandRequired") ? <span className="text-caption text-danger">{t("mcp.editor.errors.commandRequired")}</span> : null}
            </label>
            <label className="flex flex-col gap-1">
              <span className="font-medium">{t("mcp.editor.args")}</span>
              <input className={inputClass} value={form.args.join(" ")} data-testid="mcp-args" placeholder="-y @upstash/context7-mcp"
                onChange={(e) => set({ args: e.target.value.split(" ").filter((a) => a !== "") })} />
            </label>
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
              <input className={inputClass} value={form.url} data-testid="mcp-url" placeholder="https://example.com/mcp"
                onChange={(e) => set({ url: e.target.value })} />
              {shown("urlRequired") ? <span className="text-caption text-danger">{t("mcp.editor.errors.urlRequired")}</span> : null}
              {shown("urlScheme") ? <span className="text-caption text-danger">{t("mcp.editor.errors.urlScheme")}</span> : null}
            </label>
            <PairRows rows={form.headers} onChange={(headers) => set({ headers })} label={t("mcp.editor.headers")} masked={!showValues}
              testId="mcp-headers" />
          </>
        )}
        {(form.env.length > 0 || form.headers.length > 0) ? (
          <label className="flex items-center gap-2 text-caption text-fg-2">
            <input type="checkbox" checked={showValues} onChange={(e) => setShowValues(e.target.checked)} />
            {t("mcp.editor.showValues")}
          </label>
        ) : null}
        <fieldset className="flex flex-col gap-1.5">
          <legend className="mb-1 font-medium">{t("mcp.editor.writeTo")}</legend>
          <div className="flex flex-wrap gap-x-4 gap-y-1.5">
            {columns.map((app) => (
              <label key={app} className="flex items-center gap-1.5">
                <input type="checkbox" data-testid={`mcp-write-${app}`} checked={ticked[app] === true}
                  onChange={(e) => setTicked((tk) => ({ ...tk, [app]: e.target.checked }))} />
                {APP_NAMES[app]}
              </label>
            ))}
          </div>
          {sseWarning.length > 0 ? (
            <span className="text-caption text-warning">{t("mcp.editor.sseUnsupported", { apps: sseWarning.map((a) => APP_NAMES[a]).join(", ") })}</span>
          ) : null}
        </fieldset>
        {failure ? <div role="alert" className="text-caption text-danger" data-testid="mcp-save-error">{failure}</div> : null}
      </div>
    </SideSheet>
  );
}
