// Pieces the keyed-entry forms share: key/value rows, the provider-key field, the endpoint
// with its manager, the model fetch of an entry, and the model map editor (OpenCode's shape,
// which DeepSeek Harness and MiniMax Code share).
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppId } from "../../lib/apps";
import { modelsApi, type FetchedModel } from "../../lib/api/providers";
import { showFetchModelsFailed } from "../fetchFailure";
import { isObj, objAt, parseRowValue, positiveNumber, rowText, setAt, type Obj } from "../../lib/providers/entryJson";
import {
  addModel, addRow, applyPickedModels, entryFetchPrecheck, knownFacts, mergeFetched, removeRow, renameModel, setLimit, setRow, typedRows,
} from "../../lib/providers/opencode";
import { THINKING_LEVELS, offeredLevels, toggleLevel } from "../../lib/providers/nativeEntry";
import {
  layoutModelExtraFields, modelTakesImages, openCodeLayout, setLayoutModelExtraFields, setModelImageInput, type OpenCodeLayout,
} from "../../lib/providers/opencodeLayout";
import { Button, Switch, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { EndpointManager } from "../EndpointManager";
import { Field, FetchButton, ModelPickerDialog, inputClass, useKnownModels } from "../fields";
import { presetModelsUrl } from "../../lib/providers/presetApply";
import { presetsFor } from "../../lib/providers/presets";
import type { KnownModel } from "../../lib/providers/catalog";

/**
 * Row names as typed. Renaming a row to a name another row has is refused, so on the way to
 * "gpt-5.1" past an existing "gpt-5" the field would lose the keys typed meanwhile: such a name
 * is held in the field (the row keeps its stored name) until typing makes it free, or the field
 * is left.
 */
function useTypedNames(map: Obj) {
  const [typed, setTyped] = useState<Record<number, string>>({});
  const taken = (name: string) => Object.prototype.hasOwnProperty.call(map, name);
  return {
    shown: (i: number, name: string) => {
      const text = typed[i];
      return text !== undefined && text !== name && taken(text) ? text : name;
    },
    typedAt: (i: number, text: string) => setTyped((old) => ({ ...old, [i]: text })),
    leave: (i: number) => setTyped((old) => {
      const { [i]: _left, ...rest } = old;
      return rest;
    }),
    reset: () => setTyped({}),
  };
}

/** Rows of name and value over an object; a row's value is typed text (see parseRowValue) unless `plain`. */
export function KeyValueRows({ label, hint, map, onChange, testId, namePlaceholder, valuePlaceholder, disabled }: {
  label: string; hint?: string; map: Obj; onChange: (next: Obj) => void; testId: string; namePlaceholder?: string;
  valuePlaceholder?: string; disabled?: boolean;
}) {
  const { t } = useTranslation();
  const rows = Object.entries(map);
  // What was typed into each value, shown while it still reads as the stored value: a typed row
  // holds 0 for "0.0" on the way to "0.05", and the text must not fall back to "0" meanwhile.
  const [typed, setTyped] = useState<Record<number, string>>({});
  const names = useTypedNames(map);
  const shownValue = (i: number, v: unknown) => {
    const text = typed[i];
    return text !== undefined && (text === v || JSON.stringify(parseRowValue(text)) === JSON.stringify(v)) ? text : rowText(v);
  };
  return (
    <Field label={label} hint={hint}>
      <div className="flex flex-col gap-1.5" data-testid={testId}>
        {rows.map(([k, v], i) => (
          <div key={i} className="flex gap-1.5">
            <input className={inputClass} value={names.shown(i, k)} placeholder={namePlaceholder} aria-label={`${label} ${i + 1}`} disabled={disabled}
              onBlur={() => names.leave(i)} onChange={(e) => {
                names.typedAt(i, e.target.value);
                onChange(setRow(map, k, e.target.value, v));
              }} />
            <input className={inputClass} value={shownValue(i, v)} placeholder={valuePlaceholder} aria-label={`${label} ${i + 1} =`} disabled={disabled}
              onChange={(e) => {
                const text = e.target.value;
                setTyped((old) => ({ ...old, [i]: text }));
                onChange(setRow(map, k, k, text));
              }} />
            <Button variant="ghost" size="sm" disabled={disabled} aria-label={t("common.delete")} onClick={() => {
              setTyped({});
              names.reset();
              onChange(removeRow(map, k));
            }}>×</Button>
          </div>
        ))}
        <div><Button variant="outline" size="sm" disabled={disabled} onClick={() => onChange(addRow(map))}>+</Button></div>
      </div>
    </Field>
  );
}

export function KeyField({ label, hint, value, onChange, locked, lockedHint, placeholder = "my-provider", error }: {
  label: string; hint?: string; value: string; onChange: (v: string) => void; locked?: boolean; lockedHint?: string; placeholder?: string;
  error?: string | null;
}) {
  const id = useId();
  return (
    <Field label={label} required htmlFor={id} hint={locked ? lockedHint : hint} error={error}>
      <input id={id} className={inputClass} value={value} disabled={locked} placeholder={placeholder} data-testid="provider-key"
        onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

export function EndpointInput({ app, providerId, label, value, onChange, onCustomUrls, hint, autoSelect, onAutoSelect }: {
  app: AppId; providerId?: string; label: string; value: string; onChange: (v: string) => void; onCustomUrls: (u: string[]) => void; hint?: string;
  /** The form's auto-select switch, when the form keeps it with the provider. */
  autoSelect?: boolean; onAutoSelect?: (on: boolean) => void;
}) {
  const { t } = useTranslation();
  const [managing, setManaging] = useState(false);
  const id = useId();
  return (
    <Field label={label} required htmlFor={id} hint={hint}>
      <div className="flex gap-1.5">
        <input id={id} className={inputClass} value={value} placeholder="https://api.example.com/v1" data-testid="endpoint"
          onChange={(e) => onChange(e.target.value)} />
        <Button variant="outline" onClick={() => setManaging(true)}>{t("providerForm.manageAndTest")}</Button>
      </div>
      <EndpointManager open={managing} app={app} providerId={providerId} baseUrl={value} candidates={[]} onBaseUrl={onChange}
        onClose={() => setManaging(false)} onCustomUrls={onCustomUrls} autoSelect={autoSelect} onAutoSelect={onAutoSelect} />
    </Field>
  );
}

/**
 * Fetches an entry's model list. A header may stand in for the key; the user agent comes from a
 * "user-agent" header. Only the latest request counts, and any change of what it was sent with drops the result.
 */
export function useEntryFetch(args: { baseUrl: string; apiKey: string; headers?: Record<string, string>; apiFormat?: string; headerAuth?: boolean;
  /** The form's app: a preset serving the endpoint may name its own models address. */
  app?: AppId; }) {
  const { t } = useTranslation();
  const [models, setModels] = useState<FetchedModel[] | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  const headers = args.headers ?? {};
  const modelsUrl = args.app ? presetModelsUrl(args.app, presetsFor(args.app), args.baseUrl) : undefined;
  const signature = JSON.stringify([args.baseUrl, args.apiKey, headers, args.apiFormat, modelsUrl]);
  useEffect(() => {
    seq.current++;
    setModels(null);
    setLoading(false);
  }, [signature]);
  const fetchModels = async (): Promise<FetchedModel[] | null> => {
    const pre = entryFetchPrecheck(args.apiKey, args.baseUrl, args.headerAuth ? headers : {});
    if (pre) {
      toast.error(t(pre));
      return null;
    }
    const mine = ++seq.current;
    setLoading(true);
    try {
      const ua = Object.entries(headers).find(([k]) => k.toLowerCase() === "user-agent")?.[1]?.trim();
      const list = mergeFetched(await modelsApi.fetchForConfig({
        baseUrl: args.baseUrl, apiKey: args.apiKey, modelsUrl, customUserAgent: ua || undefined, apiFormat: args.apiFormat,
        requestHeaders: Object.keys(headers).length ? headers : undefined,
      }) ?? []);
      if (mine !== seq.current) return null;
      setModels(list);
      if (list.length) toast.success(t("providerForm.fetchModelsSuccess", { count: list.length }));
      else toast.info(t("providerForm.fetchModelsEmpty"));
      return list;
    } catch (e) {
      if (mine !== seq.current) return null;
      showFetchModelsFailed(e);
      return null;
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  return { models, loading, fetchModels };
}

export type EntryFetch = ReturnType<typeof useEntryFetch>;

/** The fetch button and the picker a model list opens; a fetch that brings a new non-empty list opens it by itself. */
export function ModelPickerButton({ fetch, configured, onApply }: {
  fetch: EntryFetch; configured: string[]; onApply: (add: string[], remove: string[]) => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <FetchButton loading={fetch.loading} fetched={fetch.models !== null} onClick={() => {
        if (fetch.models) setOpen(true);
        else void fetch.fetchModels().then((list) => list && list.length > 0 && setOpen(true));
      }} />
      {fetch.models ? (
        <ModelPickerDialog open={open} models={fetch.models} configured={configured} onApply={onApply}
          onRefresh={() => void fetch.fetchModels()} onClose={() => setOpen(false)} />
      ) : null}
    </>
  );
}

function LimitInput({ label, placeholder, value, onChange, hint }: {
  label: string; placeholder: string; value: unknown; onChange: (n: number | undefined) => void; hint?: string;
}) {
  const [text, setText] = useState(typeof value === "number" ? String(value) : "");
  useEffect(() => setText((old) => (positiveNumber(old) === value ? old : typeof value === "number" ? String(value) : "")), [value]);
  return (
    <label className="flex flex-col gap-0.5 text-caption text-fg-3">
      {label}
      <input className={inputClass} inputMode="numeric" value={text} placeholder={placeholder} aria-label={label}
        onChange={(e) => {
          setText(e.target.value);
          onChange(positiveNumber(e.target.value));
        }} />
      {hint ? <span data-testid="known-context">{hint}</span> : null}
    </label>
  );
}

/** The context window known for a model id, as the hint under its field. */
function knownContext(known: readonly KnownModel[], id: string, t: (key: string, o?: Record<string, unknown>) => string): string | undefined {
  const context = knownFacts(known, id)?.context;
  return context ? t("opencode.knownContextHint", { value: context }) : undefined;
}

/**
 * The model map after a picker choice, the added models taking what is known of them. The newer
 * layout has no reasoning member and names image input among the model's capabilities.
 */
function pickedWithFacts(models: Obj, add: string[], remove: string[], known: readonly KnownModel[], layout: OpenCodeLayout): Obj {
  if (!layout.native) return applyPickedModels(models, add, remove, (id) => knownFacts(known, id));
  const out = applyPickedModels(models, add, remove, (id) => {
    const f = knownFacts(known, id);
    return f && { context: f.context, output: f.output };
  });
  for (const id of add) {
    if (knownFacts(known, id)?.image && isObj(out[id])) out[id] = setModelImageInput(out[id] as Obj, layout, true);
  }
  return out;
}

/** The model map editor: id and name per row, details folded (reasoning, images, limits, options, further fields). */
export function ModelMapEditor({ models, onChange, fetch, thinkingLevels, compat, layout = openCodeLayout(false) }: {
  models: Obj; onChange: (next: Obj) => void; fetch?: EntryFetch; thinkingLevels?: boolean; compat?: boolean; layout?: OpenCodeLayout;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<Set<number>>(new Set());
  const rows = Object.entries(models);
  const ids = useTypedNames(models);
  const shownElsewhere = [...(compat ? ["compat"] : []), ...(thinkingLevels ? ["reasoningEfforts"] : [])];
  const setModel = (id: string, m: Obj) => onChange({ ...models, [id]: m });
  const known = useKnownModels(fetch?.models ?? null);
  return (
    <Field label={t("opencode.models")}>
      <div className="mb-1.5 flex gap-1.5">
        <Button variant="outline" size="sm" data-testid="add-model" onClick={() => onChange(addModel(models, Date.now()))}>{t("opencode.addModel")}</Button>
        {fetch ? (
          <ModelPickerButton fetch={fetch} configured={Object.keys(models)}
            onApply={(add, remove) => onChange(pickedWithFacts(models, add, remove, known, layout))} />
        ) : null}
      </div>
      {rows.length === 0 ? <p className="text-caption text-fg-3">{t("opencode.noModels")}</p> : null}
      <div className="flex flex-col gap-2" data-testid="model-rows">
        {rows.map(([id, raw], i) => {
          const m = isObj(raw) ? raw : {};
          const expanded = open.has(i);
          return (
            <div key={i} className="rounded-control border border-line p-2">
              <div className="flex gap-1.5">
                <input className={inputClass} value={ids.shown(i, id)} aria-label={t("opencode.modelId")} placeholder={t("opencode.modelId")} data-testid="model-id"
                  onBlur={() => ids.leave(i)} onChange={(e) => {
                    ids.typedAt(i, e.target.value);
                    onChange(renameModel(models, id, e.target.value));
                  }} />
                <input className={inputClass} value={typeof m.name === "string" ? m.name : ""} aria-label={t("opencode.modelName")}
                  placeholder={t("opencode.modelName")} data-testid="model-name" onChange={(e) => setModel(id, { ...m, name: e.target.value })} />
                <Button variant="ghost" size="sm" aria-label={t("opencode.toggleModelDetails")} title={t("opencode.toggleModelDetails")}
                  onClick={() => setOpen((s) => {
                    const n = new Set(s);
                    if (n.has(i)) n.delete(i); else n.add(i);
                    return n;
                  })}>{expanded ? "▾" : "▸"}</Button>
                <Button variant="ghost" size="sm" aria-label={t("common.delete")} onClick={() => {
                  const next = { ...models };
                  delete next[id];
                  ids.reset();
                  onChange(next);
                }}>×</Button>
              </div>
              {expanded ? (
                <div className="mt-2 flex flex-col gap-2">
                  <div className="flex flex-wrap gap-x-5 gap-y-1.5">
                    {/* The newer layout has no reasoning member; a model's capabilities say what it takes. */}
                    {!layout.native ? (
                      <label className="flex items-center gap-2 text-caption text-fg-2">
                        <Switch checked={m.reasoning === true} label={t("pi.form.reasoning")} onChange={(on) => setModel(id, { ...m, reasoning: on })} />
                        {t("pi.form.reasoning")}
                      </label>
                    ) : null}
                    <label className="flex items-center gap-2 text-caption text-fg-2">
                      <Switch checked={modelTakesImages(m, layout)} label={t("pi.form.imageInput")}
                        onChange={(on) => setModel(id, setModelImageInput(m, layout, on))} />
                      {t("pi.form.imageInput")}
                    </label>
                  </div>
                  <div className="grid grid-cols-2 gap-2">
                    {/* What the presets, the model catalogue and the fetched list know of the window, to type or compare. */}
                    <LimitInput label={t("pi.form.contextWindow")} placeholder="1048576" value={objAt(m, ["limit"]).context}
                      hint={knownContext(known, id, t)} onChange={(n) => setModel(id, setLimit(m, "context", n))} />
                    <LimitInput label={t("pi.form.maxTokens")} placeholder="131072" value={objAt(m, ["limit"]).output}
                      onChange={(n) => setModel(id, setLimit(m, "output", n))} />
                  </div>
                  {/* A model names its thinking levels whether or not its reasoning switch is on. */}
                  {thinkingLevels ? <ThinkingLevels model={m} onChange={(next) => setModel(id, next)} /> : null}
                  <KeyValueRows label={t("opencode.modelOptions")} map={objAt(m, [layout.modelOptions])} testId="model-options"
                    onChange={(o) => setModel(id, setAt(m, [layout.modelOptions], Object.keys(o).length ? typedRows(o) : undefined))} />
                  {compat ? (
                    <KeyValueRows label={t("pi.form.compatibility")} map={objAt(m, ["compat"])} testId="model-compat"
                      onChange={(o) => setModel(id, setAt(m, ["compat"], Object.keys(o).length ? typedRows(o) : undefined))} />
                  ) : null}
                  <KeyValueRows label={t("opencode.modelExtraFields")} map={layoutModelExtraFields(m, layout, shownElsewhere)}
                    testId="model-extra" onChange={(o) => setModel(id, setLayoutModelExtraFields(m, layout, o, shownElsewhere))} />
                </div>
              ) : null}
            </div>
          );
        })}
      </div>
    </Field>
  );
}

function ThinkingLevels({ model, onChange }: { model: Obj; onChange: (m: Obj) => void }) {
  const { t } = useTranslation();
  const offered = offeredLevels(model);
  return (
    <div>
      <div className="mb-1 text-caption font-medium text-fg-2">{t("pi.form.thinkingLevelsLabel")}</div>
      <div className="flex flex-wrap gap-x-4 gap-y-1" data-testid="thinking-levels">
        {THINKING_LEVELS.map((l) => {
          const on = offered.includes(l);
          const last = on && offered.length <= 1;
          return (
            <label key={l} className={cx("flex items-center gap-1.5 text-caption", on ? "text-fg-2" : "text-fg-3")}
              title={on ? undefined : t("pi.form.thinkingLevelUnsupported")}>
              <Switch checked={on} disabled={last} label={l} onChange={(v) => onChange(toggleLevel(model, l, v))} />
              {l}
            </label>
          );
        })}
      </div>
    </div>
  );
}
