// An Oh My OpenCode (or Slim) configuration: a model, variant and further fields per agent
// and (OMO) per category, chosen among the models of the live OpenCode providers, plus the
// configuration's other top-level fields.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { providersApi } from "../../lib/api/providers";
import { errorText } from "../../lib/errorText";
import { isObj, parseEntry, type Obj } from "../../lib/providers/entryJson";
import {
  advancedText, agentSlots, buildModelOptions, categorySlots, customKeys, fillMessage, fillRecommended, newOmoKey, readOmoConfig, setSlotAdvanced,
  setSlotModel, setSlotVariant, slotAdvanced, type ModelOption, type OmoConfig, type OmoKind, type OmoSlot,
} from "../../lib/providers/omo";
import { Button, Select, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { Field, inputClass, textareaClass } from "../fields";
import type { FormProps } from "./types";
import { queryKeys } from "../../lib/queryKeys";

type Runtime = { providerId: string; modelId: string }[];

function useModelOptions(editingId: string | undefined) {
  const providers = useQuery({ queryKey: queryKeys.providers.omoSources, queryFn: () => providersApi.getAll("opencode") });
  const live = useQuery({ queryKey: queryKeys.opencode.liveIds, queryFn: providersApi.getOpenCodeLiveProviderIds, retry: false });
  const runtime = useQuery({
    queryKey: queryKeys.opencode.runtimeModels, queryFn: async () => (await providersApi.getOpenCodeModels()) as Runtime,
    staleTime: 5 * 60_000, retry: 1,
  });
  const result = useMemo(() => {
    const list = Object.values(providers.data ?? {});
    const names = new Map(list.map((p) => [p.id, p.name]));
    const rt = (Array.isArray(runtime.data) ? runtime.data : []).filter((r) => typeof r?.providerId === "string" && typeof r?.modelId === "string")
      .map((r) => ({ ...r, providerName: names.get(r.providerId) }));
    return buildModelOptions(list, live.isError ? null : live.data ?? [], editingId, rt);
  }, [providers.data, live.data, live.isError, runtime.data, editingId]);
  return { ...result, loading: providers.isLoading || live.isLoading, liveFailed: live.isError, runtimeFailed: runtime.isError };
}

/** Where a known slot's description and tooltip live: OMO's agents, its categories, Slim's agents. */
type SlotTexts = "agent" | "category" | "slimAgent";

function SlotRow({ slot, texts, section, options, onSection }: {
  slot: { key: string; recommended?: string }; texts?: SlotTexts; section: Obj; options: ModelOption[]; onSection: (s: Obj) => void;
}) {
  const { t } = useTranslation();
  const current = isObj(section[slot.key]) ? (section[slot.key] as Obj) : {};
  const model = typeof current.model === "string" ? current.model : "";
  const variant = typeof current.variant === "string" ? current.variant : "";
  const variantsOf = (m: string) => options.find((o) => o.value === m)?.variants ?? [];
  const variants = variantsOf(model);
  const advanced = slotAdvanced(section, slot.key);
  const advancedJson = JSON.stringify(advanced);
  const [advText, setAdvText] = useState(() => advancedText("", advanced));
  const advBad = advText.trim() !== "" && parseEntry(advText) === null;
  // Fields that come from elsewhere (an imported local file) replace the text; the user's own
  // typing, which is what set them, stays as typed.
  useEffect(() => {
    setAdvText((old) => advancedText(old, JSON.parse(advancedJson) as Obj));
  }, [advancedJson]);
  const known = options.some((o) => o.value === model);
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const shown = q ? options.filter((o) => o.label.toLowerCase().includes(q) || o.value === model) : options;
  return (
    <div className="mb-2 rounded-control border border-line p-2" data-testid={`omo-slot-${slot.key}`}>
      <div className="mb-1 flex items-baseline justify-between gap-2">
        <span className="text-body font-medium text-fg-1" title={texts ? t(`omo.${texts}Tooltip.${slot.key}`) : slot.key}>{slot.key}</span>
        {slot.recommended ? <span className="text-caption text-fg-3">{t("omo.recommendedHint")}: {slot.recommended}</span> : null}
      </div>
      {texts ? <p className="mb-1 text-caption text-fg-3">{t(`omo.${texts}Desc.${slot.key}`)}</p> : null}
      <div className="flex gap-1.5">
        <input className={cx(inputClass, "w-36 shrink-0")} value={query} placeholder={t("providerForm.searchModelPlaceholder")}
          aria-label={`${slot.key} ${t("providerForm.searchModelPlaceholder")}`} onChange={(e) => setQuery(e.target.value)} />
        <Select className="min-w-0 flex-1" value={model} aria-label={t("omo.slotModel", { slot: slot.key })}
          onChange={(e) => onSection(setSlotModel(section, slot.key, e.target.value, variantsOf))}>
          <option value="">—</option>
          {model && !known ? <option value={model}>{model} {t("omo.currentValueNotEnabled")}</option> : null}
          {shown.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}{slot.recommended && (o.value === slot.recommended || o.value.endsWith(`/${slot.recommended}`)) ? " ★" : ""}
            </option>
          ))}
        </Select>
        {variants.length || variant ? (
          <Select value={variant} aria-label={t("omo.slotVariant", { slot: slot.key })} onChange={(e) => onSection(setSlotVariant(section, slot.key, e.target.value))}>
            <option value="">{t("omo.defaultWrapped")}</option>
            {variant && !variants.includes(variant) ? <option value={variant}>{variant} {t("omo.currentValueUnavailable")}</option> : null}
            {variants.map((v) => <option key={v} value={v}>{v}</option>)}
          </Select>
        ) : null}
      </div>
      <details className="mt-1">
        <summary className="cursor-pointer text-caption text-fg-3">{t("omo.advancedLabel")}</summary>
        <textarea className={cx(textareaClass, "mt-1 h-20 min-h-20 py-1 font-mono text-caption")} spellCheck={false} value={advText}
          aria-label={`${slot.key} ${t("omo.advancedLabel")}`} onChange={(e) => {
            setAdvText(e.target.value);
            if (!e.target.value.trim()) {
              onSection(setSlotAdvanced(section, slot.key, {}));
              return;
            }
            const v = parseEntry(e.target.value);
            if (v) onSection(setSlotAdvanced(section, slot.key, v));
          }} />
        <p className={cx("text-caption", advBad ? "text-danger-text" : "text-fg-3")}>{advBad ? t("omo.advancedJsonInvalid") : t("omo.advancedJsonHint")}</p>
      </details>
    </div>
  );
}

function SlotGroup({ title, slots, texts, custom, customTitle, section, options, onSection }: {
  title: string; slots: OmoSlot[]; texts: SlotTexts; custom: string[]; customTitle: string; section: Obj; options: ModelOption[];
  onSection: (s: Obj) => void;
}) {
  const { t } = useTranslation();
  const [newKey, setNewKey] = useState("");
  return (
    <Field label={title}>
      {slots.map((s) => <SlotRow key={s.key} slot={s} texts={texts} section={section} options={options} onSection={onSection} />)}
      <div className="mt-2 text-caption font-medium text-fg-2">{customTitle}</div>
      {custom.map((k) => <SlotRow key={k} slot={{ key: k }} section={section} options={options} onSection={onSection} />)}
      <div className="flex gap-1.5">
        <input className={inputClass} value={newKey} placeholder={t("omo.customKeyPlaceholder")} aria-label={customTitle} onChange={(e) => setNewKey(e.target.value)} />
        <Button variant="outline" size="sm" disabled={!newKey.trim() || newKey.trim() in section}
          onClick={() => {
            onSection({ ...section, [newKey.trim()]: {} });
            setNewKey("");
          }}>{t("common.add")}</Button>
      </div>
    </Field>
  );
}

export default function OmoFields({ values, onChange, providerId }: FormProps) {
  const { t } = useTranslation();
  const kind = values.category as OmoKind;
  const config = readOmoConfig(parseEntry(values.settingsConfig));
  const { options, partial, liveFailed, runtimeFailed, loading } = useModelOptions(providerId);
  const otherText = values.entryText ?? (Object.keys(config.otherFields).length ? JSON.stringify(config.otherFields, null, 2) : "");
  useEffect(() => {
    // A new configuration gets its key once; it is never typed.
    if (providerId === undefined && !values.providerKey) {
      const uuid = typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : Math.random().toString(16).slice(2, 10);
      onChange({ providerKey: newOmoKey(kind, uuid) });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const setConfig = (c: OmoConfig) => onChange({ settingsConfig: JSON.stringify({ ...c, otherFields: config.otherFields }, null, 2) });
  const agentSection = agentSlots(kind);
  const catSection = categorySlots(kind);
  const countSet = (s: Obj) => Object.values(s).filter((x) => isObj(x) && typeof x.model === "string" && x.model).length;
  const warnings = [
    liveFailed ? t("omo.modelSourceFallbackWarning") : null,
    partial ? t("omo.modelSourcePartialWarning") : null,
    runtimeFailed ? t("omo.runtimeModelsFailedWarning") : null,
    !loading && options.length === 0 ? t("omo.noEnabledModelsWarning") : null,
  ].filter(Boolean);
  return (
    <div data-testid="omo-fields">
      <p className="mb-2 text-caption text-fg-2">
        {t("omo.configSummary", { agents: countSet(config.agents), categories: countSet(config.categories) })}
      </p>
      {warnings.map((w) => <p key={w} className="mb-1 text-caption text-warning-text">{w}</p>)}
      <div className="mb-3 flex gap-1.5">
        <Button variant="outline" size="sm" onClick={() => {
          const r = fillRecommended(kind, config, options);
          setConfig({ ...config, agents: r.agents, categories: r.categories });
          const msg = fillMessage(r);
          (r.filled > 0 ? toast.success : toast.info)(t(msg.key, msg.params));
        }}>{t("omo.fillRecommended")}</Button>
        <Button variant="outline" size="sm" onClick={() => {
          providersApi.readOmoLocalFile(kind === "omo-slim").then((local) => {
            const agents = isObj(local.agents) ? local.agents : {};
            const categories = isObj(local.categories) ? local.categories : {};
            const other = isObj(local.otherFields) ? local.otherFields : {};
            onChange({ settingsConfig: JSON.stringify({ agents, categories, otherFields: other }, null, 2), entryText: JSON.stringify(other, null, 2) });
            toast.success(t("omo.importLocalReplaceSuccess", { path: local.filePath ?? "" }));
          }).catch((e) => toast.error(t("omo.importLocalFailed", { error: errorText(e) })));
        }}>{t("omo.importLocal")}</Button>
      </div>
      <SlotGroup title={t("omo.agents")} slots={agentSection} texts={kind === "omo" ? "agent" : "slimAgent"} custom={customKeys(config.agents, agentSection)} customTitle={t("omo.customAgents")}
        section={config.agents} options={options} onSection={(agents) => setConfig({ ...config, agents })} />
      {kind === "omo" ? (
        <SlotGroup title={t("omo.categories")} slots={catSection} texts="category" custom={customKeys(config.categories, catSection)}
          customTitle={t("omo.customCategories")} section={config.categories} options={options}
          onSection={(categories) => setConfig({ ...config, categories })} />
      ) : null}
      <Field label={t("omo.otherFieldsJson")} hint={kind === "omo-slim" ? t("omo.slimOtherFieldsHint") : undefined}>
        <textarea className={cx(textareaClass, "h-32 min-h-32 py-2 font-mono text-caption")} spellCheck={false} value={otherText}
          aria-label={t("omo.otherFieldsJson")} onChange={(e) => onChange({ entryText: e.target.value })} />
      </Field>
    </div>
  );
}
