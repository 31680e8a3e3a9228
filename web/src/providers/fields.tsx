// The small fields every provider form is built from: labelled rows, the masked key input,
// the endpoint with its manager, the model fetch and the fetched-model list.
import { createContext, useContext, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { maskSecrets, secretsIn } from "../lib/providers/secrets";
import { useTranslation } from "react-i18next";
import { modelsApi, type FetchedModel } from "../lib/api/providers";
import { fetchModelsPrecheck, userAgentValid, vendorGroups } from "../lib/providers/form";
import { showFetchModelsFailed } from "./fetchFailure";
import { Button, Switch, cx, withoutBulb } from "../components/ui";
import { toast } from "../components/toast";
import { Dialog } from "../components/Dialog";
import { IconWarning } from "../components/icons";
import { IconChevronDown, IconHelp } from "../components/viewIcons";
import { knownFromFetched, knownModels, modelBadges, pickerChanges, type KnownModel } from "../lib/providers/catalog";
import { useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../lib/queryKeys";
import { ALL_APPS, type AppId } from "../lib/apps";
import { presetModelsUrl } from "../lib/providers/presetApply";
import { presetsFor } from "../lib/providers/presets";
import { useInSheetDismiss, usePopover } from "../lib/usePopover";

export const inputClass =
  "h-control w-full rounded-control border border-line bg-surface px-2.5 text-body text-fg-1 focus:border-[var(--action-bg)] read-only:bg-subtle read-only:text-fg-2 disabled:opacity-60 aria-[invalid=true]:border-[var(--danger)]";

/** The input in the code font: ids, keys, patterns and paths are read character by character. */
export const monoInputClass = `${inputClass} font-mono`;

/** For text areas: the input look without the one-line height. */
export const textareaClass = inputClass.replace("h-control ", "");

/**
 * Whether the keys of a form are shown: one state for the key field and every text of the
 * form that holds the key, so the key is never hidden in one place and shown in the next.
 */
export const KeysShownContext = createContext<{ shown: boolean; setShown: (v: boolean) => void } | null>(null);

export function useKeysShown(): [boolean, (v: boolean) => void] {
  const shared = useContext(KeysShownContext);
  const [local, setLocal] = useState(false);
  return shared ? [shared.shown, shared.setShown] : [local, setLocal];
}

/**
 * A configuration text as the form shows it: while keys are hidden, every key in it (and the
 * `also` values, keys found in a sibling text) is masked and the text is read-only.
 */
export function useKeyMask(text: string, also: readonly string[] = []): { hidden: boolean; text: string; reveal: () => void } {
  const [shown, setShown] = useKeysShown();
  const secrets = useMemo(() => [...new Set([...secretsIn(text), ...also])].filter((s) => text.includes(s)), [text, also]);
  const hidden = !shown && secrets.length > 0;
  return { hidden, text: hidden ? maskSecrets(text, secrets) : text, reveal: () => setShown(true) };
}

/** The line under a masked text: why it cannot be edited, and the way to show it. */
export function KeysHiddenNote({ onShow }: { onShow: () => void }) {
  const { t } = useTranslation();
  return (
    <p className="mt-1 flex items-center gap-2 text-caption text-fg-3" data-testid="keys-hidden-note">
      {t("apiKeyInput.hiddenInText")}
      <Button variant="outline" size="sm" onClick={onShow}>{t("apiKeyInput.show")}</Button>
    </p>
  );
}

/** A field's help: a small button that shows the text in a bubble, without the bulb mark. */
export function HelpButton({ text, label }: { text: string; label: string }) {
  const [open, setOpen, ref] = usePopover<HTMLSpanElement>();
  return (
    <span className="relative ml-1 inline-flex align-middle" ref={ref}>
      <button type="button" aria-label={label} aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="field-help"
        className="rounded-full text-fg-3 hover:text-fg-1"><IconHelp size={13} /></button>
      {open ? (
        <span role="tooltip" className="absolute left-0 top-full z-40 mt-1 w-72 whitespace-pre-line rounded-panel border border-line bg-surface p-2 text-caption font-normal text-fg-2 shadow-v7-lg">
          {withoutBulb(text)}
        </span>
      ) : null}
    </span>
  );
}

export function Field({ label, required, hint, error, children, htmlFor, help }: {
  label: string; required?: boolean; hint?: ReactNode; error?: string | null; children: ReactNode; htmlFor?: string;
  /** Shown from a help button beside the label. */
  help?: string;
}) {
  const { t } = useTranslation();
  return (
    <div className="mb-3">
      <div className="mb-1 flex items-center text-caption font-medium text-fg-2">
        <label htmlFor={htmlFor}>
          {label}
          {/* The asterisk is for the eye; a screen reader says the word. */}
          {required ? <><span aria-hidden className="text-danger-text"> *</span><span className="sr-only"> {t("common.required")}</span></> : null}
        </label>
        {help ? <HelpButton text={help} label={label} /> : null}
      </div>
      {children}
      {hint ? <div className="mt-1 text-caption text-fg-3">{typeof hint === "string" ? withoutBulb(hint) : hint}</div> : null}
      {error ? (
        <div role="alert" className="mt-1 flex items-start gap-1 text-caption text-danger-text">
          <IconWarning size={12} className="mt-0.5 shrink-0" />
          <span>{error}</span>
        </div>
      ) : null}
    </div>
  );
}

/**
 * The button that shows or hides a block of a form: a chevron that turns as the block opens,
 * the label, and a short hint beside it (what the block holds, or how much of it is set).
 */
export function DisclosureButton({ open, onToggle, label, hint, controls, testId }: {
  open: boolean; onToggle: () => void; label: string; hint?: ReactNode;
  /** The id of the block it shows. */
  controls?: string;
  testId?: string;
}) {
  return (
    <button type="button" aria-expanded={open} aria-controls={controls} onClick={onToggle} data-testid={testId}
      className="flex w-full items-center gap-1.5 rounded-control py-1 text-left text-caption font-medium text-fg-2 hover:text-fg-1">
      <IconChevronDown size={14} aria-hidden className={cx("shrink-0 transition-transform motion-reduce:transition-none", !open && "-rotate-90")} />
      <span>{label}</span>
      {hint ? <span className="min-w-0 truncate font-normal text-fg-3">{hint}</span> : null}
    </button>
  );
}

/** Names, addresses and keys are typed as they are: no browser completion, correction or capitals. */
const plainTyping = { autoComplete: "off", autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

export function TextField({ label, value, onChange, placeholder, required, hint, testId, disabled }: {
  label: string; value: string; onChange: (v: string) => void; placeholder?: string; required?: boolean; hint?: ReactNode;
  testId?: string; disabled?: boolean;
}) {
  const id = useId();
  return (
    <Field label={label} required={required} hint={hint} htmlFor={id}>
      <input id={id} className={inputClass} value={value} placeholder={placeholder} disabled={disabled}
        {...plainTyping} data-testid={testId} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

export function ApiKeyInput({ label, value, onChange, official, required, testId = "api-key", placeholder }: {
  label: string; value: string; onChange: (v: string) => void; official: boolean; required: boolean; testId?: string; placeholder?: string;
}) {
  const { t } = useTranslation();
  const [shown, setShown] = useKeysShown();
  const id = useId();
  return (
    <Field label={label} required={required && !official} htmlFor={id}>
      <div className="flex gap-1.5">
        <input id={id} type={shown ? "text" : "password"} {...plainTyping} className={inputClass}
          value={value} disabled={official} data-testid={testId}
          placeholder={placeholder ?? (official ? t("providerForm.officialNoApiKey") : t("providerForm.apiKeyAutoFill"))}
          onChange={(e) => onChange(e.target.value)} />
        {!official && value ? (
          <Button variant="outline" onClick={() => setShown(!shown)}>{shown ? t("apiKeyInput.hide") : t("apiKeyInput.show")}</Button>
        ) : null}
      </div>
    </Field>
  );
}

/** The full-URL switch: the endpoint is then the whole request URL, used as it is. */
export function FullUrlSwitch({ checked, onChange, geminiNative }: { checked: boolean; onChange: (on: boolean) => void; geminiNative?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="mb-3">
      <label className="flex items-center gap-2 text-caption text-fg-2">
        <Switch checked={checked} onChange={onChange} label={t("providerForm.fullUrlLabel")} />
        {t("providerForm.fullUrlLabel")}
      </label>
      <p className="mt-1 text-caption text-fg-3">{t(geminiNative ? "providerForm.fullUrlHelpGeminiNative" : "providerForm.fullUrlHelp")}</p>
    </div>
  );
}

const USER_AGENT_PRESETS = ["claude-cli/2.1.161 (external, cli)", "claude-cli/2.1.161", "claude-code/1.0.0", "claude-code/0.1.0", "Kilo-Code/1.0"];

export function UserAgentField({ value, onChange, hint }: { value: string; onChange: (v: string) => void; hint?: string }) {
  const { t } = useTranslation();
  const id = useId();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  // Inside a sheet: Escape closes the menu, not the sheet, and the focus goes back to its button.
  useInSheetDismiss(open, box, () => setOpen(false), {
    onOpen: () => box.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus(),
    onEscape: () => opener.current?.focus(),
  });
  const choose = (preset: string) => {
    onChange(preset);
    setOpen(false);
    opener.current?.focus();
  };
  return (
    <Field label={t("providerForm.customUserAgent")} htmlFor={id} hint={hint}
      error={userAgentValid(value) ? null : t("providerForm.customUserAgentInvalid")}>
      <div className="flex gap-1.5">
        <input id={id} className={inputClass} value={value} placeholder="Mozilla/5.0 ..." onChange={(e) => onChange(e.target.value)} />
        {/* A menu of ready values, not a second field: choosing one fills the text field. */}
        <div className="relative shrink-0" ref={box}>
          <Button ref={opener} variant="outline" aria-haspopup="menu" aria-expanded={open} data-testid="user-agent-presets"
            onClick={() => setOpen((o) => !o)}>
            {t("providerForm.customUserAgentPresets")}
            <IconChevronDown size={14} aria-hidden />
          </Button>
          {open ? (
            <div role="menu" aria-label={t("providerForm.customUserAgentPresets")}
              className="absolute right-0 top-full z-40 mt-1 w-max rounded-panel border border-line bg-surface p-1 shadow-v7-lg"
              onKeyDown={(e) => {
                if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
                e.preventDefault();
                const items = [...(box.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
                const at = items.indexOf(document.activeElement as HTMLElement);
                items[(at + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length]?.focus();
              }}>
              {USER_AGENT_PRESETS.map((p) => (
                <button key={p} type="button" role="menuitem" onClick={() => choose(p)}
                  className={cx("block w-full whitespace-nowrap rounded-control px-2 py-1 text-left font-mono text-caption text-fg-1 hover:bg-subtle focus:bg-subtle",
                    p === value.trim() && "font-semibold")}>
                  {p}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      </div>
    </Field>
  );
}

/** Fetches the provider's models with the form's endpoint and key; only the latest request counts. */
export function useModelFetch(args: {
  apiKey: string; baseUrl: string; isFullUrl?: boolean; modelsUrl?: string; customUserAgent?: string; apiFormat?: string;
  requestHeaders?: Record<string, string>;
  /** Anything else a fetched list belongs to (a route, a format): a change drops the list, nothing of it is sent. */
  scope?: string;
  /** The form's app: a preset serving the endpoint may name its own models address. */
  app?: AppId;
}) {
  const { t } = useTranslation();
  const modelsUrl = args.modelsUrl ?? (args.app ? presetModelsUrl(args.app, presetsFor(args.app), args.baseUrl) : undefined);
  const [models, setModels] = useState<FetchedModel[] | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  const signature = `${args.baseUrl}\n${args.apiKey}\n${args.isFullUrl}\n${modelsUrl}\n${args.customUserAgent}\n${args.apiFormat}\n${JSON.stringify(args.requestHeaders ?? null)}\n${args.scope ?? ""}`;
  // Any change of what the list was fetched with drops it.
  useEffect(() => {
    seq.current++;
    setModels(null);
    setLoading(false);
  }, [signature]);
  const fetchModels = async () => {
    const pre = fetchModelsPrecheck(args.apiKey, args.baseUrl);
    if (pre) {
      toast.error(t(pre));
      return;
    }
    const mine = ++seq.current;
    setLoading(true);
    try {
      const list = await modelsApi.fetchForConfig({
        baseUrl: args.baseUrl, apiKey: args.apiKey, isFullUrl: args.isFullUrl ?? false, modelsUrl,
        customUserAgent: args.customUserAgent?.trim() || undefined, apiFormat: args.apiFormat, requestHeaders: args.requestHeaders,
      });
      if (mine !== seq.current) return;
      setModels(list ?? []);
      if (list?.length) toast.success(t("providerForm.fetchModelsSuccess", { count: list.length }));
      else toast.info(t("providerForm.fetchModelsEmpty"));
    } catch (e) {
      if (mine !== seq.current) return;
      showFetchModelsFailed(e);
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  return { models, loading, fetchModels };
}

/**
 * The model select: a button naming the current model that opens a searchable list of the
 * fetched models grouped by vendor (groups sorted by name); picking one hands its id on.
 */
export function FetchedModels({ models, current, onPick, compact = false }: {
  models: FetchedModel[]; current: string; onPick: (id: string) => void;
  /** A small opener beside a field of its own (a model list row) instead of a full-width one. */
  compact?: boolean;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [q, setQ] = useState("");
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: PointerEvent) => { if (!ref.current?.contains(e.target as Node)) setOpen(false); };
    const escape = (e: KeyboardEvent) => { if (e.key === "Escape") { e.stopPropagation(); setOpen(false); } };
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", escape, true);
    return () => { window.removeEventListener("pointerdown", close); window.removeEventListener("keydown", escape, true); };
  }, [open]);
  const groups = vendorGroups(models, t("providerForm.otherModels"), q.trim().toLowerCase());
  return (
    <div className={compact ? "relative shrink-0" : "relative mb-3"} ref={ref}>
      <button type="button" aria-haspopup="listbox" aria-expanded={open}
        aria-label={current ? `${t("providerForm.searchModelAriaLabel")}: ${current}` : t("providerForm.searchModelAriaLabel")}
        onClick={() => setOpen((o) => !o)} data-testid="model-select"
        className={compact ? "h-control rounded-control border border-line-strong px-1.5 text-fg-3 hover:bg-subtle"
          : cx(inputClass, "flex items-center justify-between text-left")}>
        {compact ? null : <span className={cx("truncate", !current && "text-fg-3")}>{current || t("providerForm.searchModelAriaLabel")}</span>}
        <span aria-hidden className={compact ? undefined : "ml-2 text-fg-3"}>▾</span>
      </button>
      {open ? (
        <div className={cx("absolute top-full z-40 mt-1 rounded-panel border border-line bg-surface p-2 shadow-v7-lg",
          compact ? "right-0 w-72" : "left-0 right-0")} data-testid="fetched-models">
          <input className={cx(inputClass, "mb-2")} value={q} onChange={(e) => setQ(e.target.value)} autoFocus
            placeholder={t("providerForm.searchModelPlaceholder")} aria-label={t("providerForm.searchModelPlaceholder")} />
          <div className="max-h-56 overflow-auto" role="listbox" aria-label={t("providerForm.searchModelAriaLabel")}>
            {groups.length === 0 ? <div className="text-caption text-fg-3">{t("providerForm.searchModelEmpty")}</div> : null}
            {groups.map(([g, members]) => (
              <div key={g} className="mb-1" role="group" aria-label={g}>
                <div className="text-caption font-semibold text-fg-3">{g}</div>
                {members.map((m) => (
                  <button key={m.id} type="button" role="option" aria-selected={m.id === current} data-testid="fetched-model"
                    onClick={() => { onPick(m.id); setOpen(false); setQ(""); }}
                    className={cx("block w-full truncate rounded-control px-2 py-0.5 text-left text-body hover:bg-subtle",
                      m.id === current && "font-semibold text-action-text")}>
                    {m.id === current ? "✓ " : ""}{m.id}
                  </button>
                ))}
              </div>
            ))}
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function FetchButton({ loading, fetched, onClick }: { loading: boolean; fetched: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  // While the list is fetched a spinner stands in the button's place.
  if (loading) {
    return (
      <span role="status" aria-label={t("providerForm.fetchModels")} data-testid="fetch-models-spinner"
        className="inline-flex h-8 w-8 items-center justify-center">
        <span className="h-4 w-4 animate-spin rounded-full border-2 border-current border-t-transparent text-fg-3" />
      </span>
    );
  }
  return (
    <Button variant="outline" size="sm" onClick={onClick} data-testid="fetch-models">
      {fetched ? t("providerForm.modelPicker.title") : t("providerForm.fetchModels")}
    </Button>
  );
}

let presetCatalogs: unknown[] | null = null;
const PRESET_CATALOGS = (): unknown[] => (presetCatalogs ??= ALL_APPS.flatMap((app) => presetsFor(app).map((e) => e.preset.modelCatalog).filter(Boolean)));

/**
 * What is known of models: the fetched list's own word, then the presets' catalogues and the
 * public model catalogue when it was downloaded (nothing is downloaded for this).
 */
export function useKnownModels(fetched: readonly FetchedModel[] | null): KnownModel[] {
  const client = useQueryClient();
  const catalogueText = client.getQueryData<string>(queryKeys.modelsDev);
  return useMemo(() => knownModels(knownFromFetched(fetched), PRESET_CATALOGS(), catalogueText), [fetched, catalogueText]);
}

/** The model picker: tick the provider's models to add, untick configured ones to remove. */
export function ModelPickerDialog({ open, models, configured, onApply, onRefresh, onClose }: {
  open: boolean; models: FetchedModel[]; configured: string[]; onApply: (add: string[], remove: string[]) => void;
  onRefresh: () => void; onClose: () => void;
}) {
  const { t } = useTranslation();
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [q, setQ] = useState("");
  const [onlySelected, setOnlySelected] = useState(false);
  useEffect(() => {
    if (open) setTicked(new Set(configured));
    // Ticks start from the configured models at each opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const listed = new Set(models.map((m) => m.id));
  const knownList = useKnownModels(models);
  const known = useMemo(() => new Map(knownList.map((e) => [e.model, e])), [knownList]);
  const owners = new Map(models.map((m) => [m.id, typeof m.ownedBy === "string" ? m.ownedBy.trim() : ""]));
  const showOwner = [...owners.values()].some(Boolean);
  const rows = [
    ...configured.filter((m) => !listed.has(m)).map((id) => ({ id, from: "notInProvider" as const })),
    ...models.map((m) => ({ id: m.id, from: "fromProvider" as const })),
  ].filter((r) => (!q || r.id.toLowerCase().includes(q.toLowerCase())) && (!onlySelected || ticked.has(r.id)));
  const setAll = (on: boolean) => setTicked((s) => {
    const next = new Set(s);
    for (const r of rows) if (on) next.add(r.id); else next.delete(r.id);
    return next;
  });
  return (
    <Dialog open={open} testId="model-picker" width={560} title={t("providerForm.modelPicker.title")} onClose={onClose}
      footer={<>
        <Button variant="outline" onClick={onClose}>{t("common.cancel")}</Button>
        <Button onClick={() => {
          const { add, remove } = pickerChanges(configured, ticked);
          if (add.length || remove.length) onApply(add, remove);
          onClose();
        }}>{t("providerForm.modelPicker.apply")}</Button>
      </>}>
      <p className="mb-2">{t("providerForm.modelPicker.lead")}</p>
      {/* The list is asked again first, then narrowed, then ticked: the controls stand in that order. */}
      <div className="mb-2 flex items-center gap-1.5">
        <Button size="sm" variant="outline" onClick={onRefresh}>{t("providerForm.modelPicker.refresh")}</Button>
        <input className={cx(inputClass, "min-w-0 flex-1")} value={q} onChange={(e) => setQ(e.target.value)} aria-label={t("providerForm.searchModelPlaceholder")}
          placeholder={t("providerForm.searchModelPlaceholder")} />
      </div>
      <div className="mb-1 flex flex-wrap items-center gap-1.5">
        <Button size="sm" variant="ghost" onClick={() => setAll(true)}>{t("providerForm.modelPicker.selectAll")}</Button>
        <Button size="sm" variant="ghost" onClick={() => setAll(false)}>{t("providerForm.modelPicker.selectNone")}</Button>
        <span className="text-caption text-fg-3" data-testid="model-picker-count">{t("providerForm.modelPicker.selectedCount", { count: ticked.size })}</span>
        <label className="ml-auto flex items-center gap-1 text-caption">
          <input type="checkbox" checked={onlySelected} onChange={(e) => setOnlySelected(e.target.checked)} />
          {t("providerForm.modelPicker.onlySelected")}
        </label>
      </div>
      <ul className="max-h-64 overflow-auto">
        {rows.map((r) => (
          <li key={`${r.from}:${r.id}`}>
            <label className="flex items-center gap-2 py-0.5 text-body text-fg-1">
              <input type="checkbox" checked={ticked.has(r.id)} onChange={(e) => setTicked((s) => {
                const next = new Set(s);
                if (e.target.checked) next.add(r.id); else next.delete(r.id);
                return next;
              })} />
              <span className="min-w-0 flex-1 truncate">{r.id}</span>
              <ModelBadges badges={modelBadges(known.get(r.id))} />
              {showOwner ? <span className="w-24 truncate text-caption text-fg-3">{owners.get(r.id) ?? ""}</span> : null}
              <span className="text-caption text-fg-3">{t(`providerForm.modelPicker.${r.from}`)}</span>
            </label>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function ModelBadges({ badges }: { badges: ReturnType<typeof modelBadges> }) {
  const { t } = useTranslation();
  const badge = "rounded-control border border-line px-1 text-caption text-fg-2";
  return (
    <>
      {badges.context ? <span className={badge}>{badges.context}</span> : null}
      {badges.reasoning ? <span className={badge}>{t("providerForm.modelPicker.reasoning")}</span> : null}
      {badges.image ? <span className={badge}>{t("providerForm.modelPicker.image")}</span> : null}
    </>
  );
}
