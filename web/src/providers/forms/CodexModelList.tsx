import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { modelsDevCatalogueQuery } from "../../usage/modelsDevAutoSync";
import { readModel, setModel } from "../../lib/providers/codexToml";
import {
  REASONING_LEVELS, applyPicked, configFollowingRows, defaultFirst, fillKnown, filledAnything, moveRow, type CatalogEntry, type CatalogRow,
} from "../../lib/providers/catalog";
import { Button, Select } from "../../components/ui";
import { toast } from "../../components/toast";
import { FetchButton, FetchedModels, Field, ModelPickerDialog, inputClass, useKnownModels, type useModelFetch } from "../fields";
import type { FormProps } from "./types";

/**
 * Fills a row whose model the user named (typed, chosen for the row or added by a button) with
 * what is known of it, and says so when that brought anything: the values appear in fields the
 * user did not touch. The picker's additions come many at a time and fill without a word.
 */
export function useNamedFill(known: readonly CatalogEntry[]): (row: CatalogRow) => CatalogRow {
  const { t } = useTranslation();
  return (row) => {
    const filled = fillKnown(row, known);
    if (filledAnything(row, filled)) toast.info(t("codexConfig.modelDetailsFilled", { model: filled.model.trim() }));
    return filled;
  };
}

/** The model list rows; the first row is the default model, which `readDefault`/`writeDefault` keep in the config text. */
export function CodexModelList({ values, onChange, fetch, readDefault = readModel, writeDefault = setModel, clientName = "Codex", picker }:
  Pick<FormProps, "values" | "onChange"> & {
  fetch: ReturnType<typeof useModelFetch>; readDefault?: (text: string) => string; writeDefault?: (text: string, model: string) => string;
  /** The client whose model menu the list fills (Grok Build's form uses the same list). */
  clientName?: string;
  /**
   * Whether the picker is open, when the form holds it: before the list has rows, the fetch
   * button beside the default model is the picker's, and once a list is there it opens it.
   */
  picker?: [boolean, (open: boolean) => void];
}) {
  const { t } = useTranslation();
  const own = useState(false);
  const [picking, setPicking] = picker ?? own;
  const [dragged, setDragged] = useState<number | null>(null);
  // A fetch that brings a new non-empty list opens the picker by itself.
  const fetched = fetch.models;
  useEffect(() => {
    if (fetched && fetched.length) setPicking(true);
  }, [fetched, setPicking]);
  const rows = values.codexModels;
  // A new row takes what is known of its model: the fetched list, the presets and the public
  // model catalogue. The catalogue is read while a list is edited (the start's price sync skips
  // its download within hours of the last one), from the same cache the sync fills.
  useQuery({ ...modelsDevCatalogueQuery, enabled: rows.length > 0 });
  const known = useKnownModels(fetched);
  const fillNamed = useNamedFill(known);
  const configured = readDefault(values.codexConfig);
  // The other way round too: a default named in the text itself (typed into the raw editor, or
  // read from the client's file when the sheet opened) takes its row to the top, so the row
  // marked as the default is the one the client uses. Once the text settled: a half-typed name
  // that matches another row on the way must not reshuffle the list.
  const latest = useRef({ rows, text: values.codexConfig, onChange });
  latest.current = { rows, text: values.codexConfig, onChange };
  const [settledText, setSettledText] = useState(values.codexConfig);
  useEffect(() => {
    const id = setTimeout(() => setSettledText(values.codexConfig), 400);
    return () => clearTimeout(id);
  }, [values.codexConfig]);
  useEffect(() => {
    // The list and text as they are now: a row dragged up meanwhile already made its model the default.
    const now = latest.current;
    const next = defaultFirst(now.rows, readDefault(now.text));
    if (next !== now.rows) now.onChange({ codexModels: next });
  }, [settledText, readDefault]);
  // The first row is the default model: the config's model follows it.
  const commit = (next: CatalogRow[]) => onChange({
    codexModels: next, codexConfig: configFollowingRows(values.codexConfig, next, readDefault, writeDefault),
  });
  const edit = (i: number, patch: Partial<CatalogRow>) => commit(rows.map((r, k) => (k === i ? { ...r, ...patch } : r)));
  const add = () => {
    const start = rows.length === 0 && configured ? [fillNamed({ model: configured, displayName: "", contextWindow: "" })] : rows;
    commit([...start, { model: "", displayName: "", contextWindow: "" }]);
  };
  const toggleLevel = (i: number, level: string, on: boolean) => {
    const levels = REASONING_LEVELS.filter((l) => (l === level ? on : rows[i].reasoningLevels?.includes(l)));
    const def = rows[i].defaultReasoningLevel;
    edit(i, { reasoningLevels: levels, defaultReasoningLevel: def && levels.includes(def as never) ? def : undefined });
  };
  return (
    <Field label={t("codexConfig.modelListTitle")} help={t("codexConfig.modelListDefaultHelp")}
      hint={t("codexConfig.modelListHint", { app: clientName })}>
      {rows.length ? (
        <table className="mb-2 w-full text-caption" data-testid="codex-model-list">
          <thead>
            <tr className="text-left text-fg-3">
              <th />
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnDisplay")}</th>
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnModel")}</th>
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnContext")}</th>
              <th className="pb-1 font-medium">{t("codexConfig.catalogColumnReasoning")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} onDragOver={(e) => dragged !== null && e.preventDefault()}
                onDrop={() => {
                  if (dragged !== null && dragged !== i) commit(moveRow(rows, dragged, i));
                  setDragged(null);
                }}>
                <td className="cursor-grab px-1 text-fg-3" draggable onDragStart={() => setDragged(i)} onDragEnd={() => setDragged(null)}
                  aria-hidden>⋮⋮</td>
                <td className="py-0.5 pr-1.5"><input className={inputClass} value={r.displayName} aria-label={t("codexConfig.catalogColumnDisplay")}
                  onChange={(e) => edit(i, { displayName: e.target.value })} /></td>
                <td className="py-0.5 pr-1.5"><div className="flex items-center gap-1">
                  <input className={inputClass} value={r.model} aria-label={t("codexConfig.catalogColumnModel")}
                    onChange={(e) => edit(i, { model: e.target.value })}
                    onBlur={() => {
                      const filled = fillNamed(r);
                      if (filledAnything(r, filled)) edit(i, filled);
                    }} />
                  {/* A fetched model picked for the row brings what is known of it, as a typed one does. */}
                  {fetched?.length ? <FetchedModels compact models={fetched} current={r.model.trim()}
                    onPick={(id) => edit(i, fillNamed({ ...r, model: id }))} /> : null}
                </div></td>
                <td className="w-24 py-0.5 pr-1.5"><input className={inputClass} inputMode="numeric" value={r.contextWindow}
                  aria-label={t("codexConfig.catalogColumnContext")} onChange={(e) => edit(i, { contextWindow: e.target.value.replace(/\D/g, "") })} /></td>
                <td className="py-0.5 pr-1.5">
                  <details>
                    <summary className="cursor-pointer whitespace-nowrap text-fg-2">
                      {r.reasoningLevels?.length ? r.reasoningLevels.join(", ") : "—"}
                    </summary>
                    <div className="flex flex-wrap gap-x-2 py-1">
                      {REASONING_LEVELS.map((l) => (
                        <label key={l} className="flex items-center gap-1">
                          <input type="checkbox" checked={r.reasoningLevels?.includes(l) ?? false}
                            onChange={(e) => toggleLevel(i, l, e.target.checked)} />{l}
                        </label>
                      ))}
                    </div>
                    <Select className="w-full" value={r.defaultReasoningLevel ?? ""} aria-label={t("codexConfig.catalogColumnReasoning")}
                      onChange={(e) => edit(i, { defaultReasoningLevel: e.target.value || undefined })}>
                      <option value="">{t("codexConfig.defaultReasoningLevelPlaceholder")}</option>
                      {(r.reasoningLevels ?? []).map((l) => <option key={l} value={l}>{l}</option>)}
                    </Select>
                  </details>
                </td>
                <td className="whitespace-nowrap py-0.5">
                  {i > 0 ? <Button size="icon-compact" variant="ghost" aria-label={t("codexConfig.makeDefault")} title={t("codexConfig.makeDefault")}
                    onClick={() => commit(moveRow(rows, i, 0))}>↑</Button> : <span className="px-1 text-fg-3">{t("codexConfig.defaultBadge")}</span>}
                  <Button size="icon-compact" variant="ghost" aria-label={t("common.delete")} onClick={() => commit(rows.filter((_, k) => k !== i))}>×</Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {configured && rows.length > 0 && !rows.some((r) => r.model.trim() === configured) ? (
        <p className="mb-1 text-caption text-[var(--warning)]">{t("codexConfig.defaultModelNotInList")}{" "}
          <Button size="sm" variant="link" onClick={() => commit([fillNamed({ model: configured, displayName: "", contextWindow: "" }), ...rows])}>
            {t("codexConfig.addToModelList")}
          </Button>
        </p>
      ) : null}
      <div className="flex items-center gap-1.5">
        <Button size="sm" variant="outline" onClick={add}>{t("codexConfig.addCatalogModel")}</Button>
        {/* With rows the default-model field (and its fetch button) is gone: the list fetches and
            reopens its picker itself; a fetch that brings a new list opens it by itself. */}
        {rows.length ? (
          <FetchButton loading={fetch.loading} fetched={fetched !== null}
            onClick={() => (fetched ? setPicking(true) : void fetch.fetchModels())} />
        ) : null}
      </div>
      {fetched ? (
        <ModelPickerDialog open={picking} models={fetched} configured={rows.map((r) => r.model.trim()).filter(Boolean)}
          onRefresh={() => void fetch.fetchModels()} onClose={() => setPicking(false)}
          onApply={(addModels, remove) => commit(applyPicked(rows, addModels, remove, known))} />
      ) : null}
    </Field>
  );
}
