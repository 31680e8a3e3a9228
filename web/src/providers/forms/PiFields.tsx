// The provider entry of Pi and Oh My Pi: key, connection, compatibility options and the model
// list (Pi: thinking-level map; Oh My Pi: model discovery). The JSON editor below shows the
// same entry; while it does not parse, these fields wait for it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { isObj, objAt, parseEntry, positiveNumber, setAt, strAt, type Obj } from "../../lib/providers/entryJson";
import { typedRows } from "../../lib/providers/opencode";
import { OMP_DISCOVERY, PI_LEVELS, piModels } from "../../lib/providers/pi";
import { Button, Select } from "../../components/ui";
import { ApiKeyInput, Field, TextField, inputClass } from "../fields";
import type { FormProps } from "./types";
import { EndpointInput, KeyField, KeyValueRows } from "./entryParts";

export default function PiFields({ app, values, onChange, providerId, onCustomUrls }: FormProps) {
  const { t } = useTranslation();
  const parsed = parseEntry(values.settingsConfig);
  // While the JSON does not parse, the fields stay in view with what they last read, disabled,
  // so nothing typed there can overwrite the text being mended.
  const lastRead = useRef<Obj>({});
  if (parsed) lastRead.current = parsed;
  const entry = parsed ?? lastRead.current;
  const keyField = (
    <KeyField label={t("pi.form.providerKey")} value={values.providerKey} locked={providerId !== undefined}
      onChange={(providerKey) => onChange({ providerKey })} />
  );
  const set = (next: Obj) => {
    if (parsed) onChange({ settingsConfig: JSON.stringify(next, null, 2) });
  };
  const models = piModels(entry);
  const setModels = (list: Obj[]) => set({ ...entry, models: list });
  return (
    <>
      {keyField}
      {parsed ? null : <p role="alert" className="mb-3 text-caption text-danger-text">{t("pi.form.fixJsonFirst")}</p>}
      <fieldset disabled={!parsed} className="contents" data-testid="pi-entry-fields">
      {app === "pi" ? (
        <TextField label={t("pi.form.name")} value={strAt(entry, ["name"])} placeholder={values.name}
          onChange={(v) => set(setAt(entry, ["name"], v || undefined))} />
      ) : null}
      <EndpointInput app={app} providerId={providerId} label={t("providerForm.apiEndpoint")} value={strAt(entry, ["baseUrl"])}
        onCustomUrls={onCustomUrls} onChange={(v) => set(setAt(entry, ["baseUrl"], v))} />
      <TextField label="API" value={strAt(entry, ["api"])} placeholder="openai-completions" onChange={(v) => set(setAt(entry, ["api"], v || undefined))} />
      <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={false} value={strAt(entry, ["apiKey"])}
        onChange={(v) => set(setAt(entry, ["apiKey"], v || undefined))} />
      <KeyValueRows label={t("opencode.headers")} map={objAt(entry, ["headers"])} testId="pi-headers"
        onChange={(h) => set(setAt(entry, ["headers"], Object.keys(h).length ? h : undefined))} />
      <KeyValueRows label={t("pi.form.compatibility")} map={objAt(entry, ["compat"])} testId="pi-compat"
        onChange={(c) => set(setAt(entry, ["compat"], Object.keys(c).length ? typedRows(c) : undefined))} />
      {app === "omp" ? (
        <Field label={t("omp.form.discoveryType")}>
          <Select className="w-full" value={strAt(entry, ["discovery", "type"])} aria-label={t("omp.form.discoveryType")}
            onChange={(e) => set(setAt(entry, ["discovery"], e.target.value ? { ...objAt(entry, ["discovery"]), type: e.target.value } : undefined))}>
            <option value="">{t("omp.form.discoveryOff")}</option>
            {OMP_DISCOVERY.map((d) => <option key={d} value={d}>{d}</option>)}
          </Select>
        </Field>
      ) : null}
      <Field label={t("pi.form.models")}>
        <div className="mb-1.5"><Button variant="outline" size="sm" data-testid="pi-add-model" onClick={() => setModels([...models, { id: "", name: "" }])}>+</Button></div>
        {models.map((m, i) => {
          const put = (next: Obj | null) => setModels(next === null ? models.filter((_, j) => j !== i) : models.map((x, j) => (j === i ? next : x)));
          const input = Array.isArray(m.input) ? (m.input as string[]) : ["text"];
          return (
            <div key={i} className="mb-2 grid grid-cols-2 gap-1.5 rounded-control border border-line p-2">
              <input className={inputClass} value={String(m.id ?? "")} placeholder={t("opencode.modelId")} aria-label={t("opencode.modelId")}
                onChange={(e) => put({ ...m, id: e.target.value })} />
              <input className={inputClass} value={String(m.name ?? "")} placeholder={t("opencode.modelName")} aria-label={t("opencode.modelName")}
                onChange={(e) => put({ ...m, name: e.target.value })} />
              <input className={inputClass} value={typeof m.contextWindow === "number" ? String(m.contextWindow) : ""} placeholder={t("pi.form.contextWindow")}
                aria-label={t("pi.form.contextWindow")} onChange={(e) => put(setAt(m, ["contextWindow"], positiveNumber(e.target.value)))} />
              <input className={inputClass} value={typeof m.maxTokens === "number" ? String(m.maxTokens) : ""} placeholder={t("pi.form.maxTokens")}
                aria-label={t("pi.form.maxTokens")} onChange={(e) => put(setAt(m, ["maxTokens"], positiveNumber(e.target.value)))} />
              <input className={inputClass} value={String(m.baseUrl ?? "")} placeholder="baseUrl" aria-label="baseUrl"
                onChange={(e) => put(setAt(m, ["baseUrl"], e.target.value || undefined))} />
              <input className={inputClass} value={String(m.api ?? "")} placeholder="api" aria-label="api"
                onChange={(e) => put(setAt(m, ["api"], e.target.value || undefined))} />
              <span className="flex items-center gap-4 text-caption text-fg-2">
                <label className="flex items-center gap-1">
                  <input type="checkbox" checked={m.reasoning === true} onChange={(e) => put({ ...m, reasoning: e.target.checked })} />
                  {t("pi.form.reasoning")}
                </label>
                <label className="flex items-center gap-1">
                  <input type="checkbox" checked={input.includes("image")}
                    onChange={(e) => put({ ...m, input: e.target.checked ? ["text", "image"] : ["text"] })} />
                  {t("pi.form.imageInput")}
                </label>
              </span>
              <div className="text-right"><Button variant="ghost" size="sm" onClick={() => put(null)} aria-label={t("common.delete")}>×</Button></div>
              {app === "pi" ? <ThinkingMap model={m} onChange={put} /> : null}
            </div>
          );
        })}
      </Field>
      </fieldset>
    </>
  );
}

const reducedMotion = () => typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;

/**
 * Per level: Pi's default (absent), an upstream value (text), or unavailable (null). The levels
 * open in a popover from the model row; it plays its closing motion before it goes, unless the
 * user asked for reduced motion (then there is no animation to wait for).
 */
function ThinkingMap({ model, onChange }: { model: Obj; onChange: (m: Obj) => void }) {
  const { t } = useTranslation();
  const [state, setState] = useState<"closed" | "open" | "closing">("closed");
  const box = useRef<HTMLDivElement>(null);
  const close = () => setState((s) => (s === "open" ? (reducedMotion() ? "closed" : "closing") : s));
  useEffect(() => {
    if (state !== "open") return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close();
    };
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", esc, true);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", esc, true);
    };
  }, [state]);
  const map = isObj(model.thinkingLevelMap) ? model.thinkingLevelMap : {};
  const put = (level: string, value: unknown) => {
    const next = setAt(map, [level], value);
    onChange(setAt(model, ["thinkingLevelMap"], Object.keys(next).length ? next : undefined));
  };
  const set = Object.keys(map).filter((l) => (PI_LEVELS as readonly string[]).includes(l)).length;
  return (
    <div className="relative col-span-2" ref={box}>
      <Button variant="outline" size="sm" aria-expanded={state === "open"} data-testid="pi-thinking-levels"
        onClick={() => (state === "open" ? close() : setState("open"))}>
        {t("pi.form.thinkingLevelsLabel")}{set ? ` · ${set}/${PI_LEVELS.length}` : ""} ▾
      </Button>
      {state !== "closed" ? (
        <div role="dialog" aria-label={t("pi.form.thinkingLevelsLabel")} data-state={state} data-testid="pi-thinking-popover"
          className="pi-levels-popover absolute left-0 top-full z-40 mt-1 w-[420px] max-w-[90vw] rounded-panel border border-line bg-surface p-3 shadow-v7-lg"
          onAnimationEnd={() => setState((s) => (s === "closing" ? "closed" : s))}>
          <div className="mb-1 text-caption font-medium text-fg-2">{t("pi.form.thinkingLevelsLabel")}</div>
          <div className="grid grid-cols-2 gap-1.5">
            {PI_LEVELS.map((l) => {
              const v = map[l];
              const mode = v === undefined ? "default" : v === null ? "none" : "value";
              return (
                <label key={l} className="flex flex-col gap-0.5 text-caption text-fg-3">
                  {l}
                  <span className="flex gap-1">
                    <Select className="min-w-0 flex-1" value={mode} aria-label={l}
                      onChange={(e) => put(l, e.target.value === "default" ? undefined : e.target.value === "none" ? null : l)}>
                      <option value="default">{t("pi.form.thinkingLevelDefault")}</option>
                      <option value="value">{t("pi.form.thinkingLevelUpstream")}</option>
                      <option value="none">{t("pi.form.thinkingLevelUnavailable")}</option>
                    </Select>
                    {mode === "value" ? (
                      <input className={inputClass} value={String(v)} aria-label={`${l} →`} onChange={(e) => put(l, e.target.value)} />
                    ) : null}
                  </span>
                </label>
              );
            })}
          </div>
        </div>
      ) : null}
    </div>
  );
}
