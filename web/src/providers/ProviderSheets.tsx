// The add and edit sheets of the provider view: the preset step, the form step, the checks
// before saving, and the retry after a conflict with edits made to the client's file.
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { APP_NAMES, APPS, type AppId, appIconName, appSet } from "../lib/apps";
import { providersApi, rebuildTrayMenu, type Provider } from "../lib/api/providers";
import { errorText, rawErrorText } from "../lib/errorText";
import {
  KEY_TEXTS, isTomlApp, buildProvider, emptyForm, inactiveFields, providerKeyCheck, type InactiveField, emptySettings, formFromProvider, hardCheck, keepTyped, softChecks, type FormValues,
} from "../lib/providers/form";
import {
  GROUP_ORDER, comparePresetNames, loginVendor, presetDomain, presetGroup, presetsFor, type Preset, type PresetEntry, type PresetGroup,
} from "../lib/providers/presets";
import { parseConflict } from "../lib/providers/conflict";
import { isSearchShortcut } from "../lib/providers/order";
import { newProviderEndpoints } from "../lib/providers/endpoints";
import { editStart, liveSettings } from "../lib/providers/editStart";
import { openclawApi } from "../lib/api/content";
import { chooserEntries, presetRows, rowName, rowOf, rowSearch, versionLabel, type PresetRow } from "../lib/providers/presetRows";
import { PresetVersions } from "./PresetVersions";
import { defaultFirst, normaliseCatalog, rowsOf } from "../lib/providers/catalog";
import { readModel, readWireApi } from "../lib/providers/codexToml";
import { readChatReasoning, type AuthVendor } from "../lib/providers/routes";
import { KEYED_ENTRY_APPS, entryFormCheck, saveBlocker } from "../lib/providers/keyedEntry";
import { ownFormCheck, typedIdApp } from "../lib/providers/ownForms";
import { FullPageSheet } from "../components/Sheet";
import { useUnsavedTracking } from "../components/useUnsaved";
import { unsaved } from "../lib/unsaved";
import { Dialog } from "../components/Dialog";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ProviderIcon } from "../components/ProviderIcon";
import { Button, cx } from "../components/ui";
import { toast } from "../components/toast";
import { openAccountsCentre } from "../accounts/accountsSheet";
import { FormSignInReport } from "../accounts/formSignIn";
import { ProviderForm } from "./ProviderForm";
import { providerUpdated } from "./savedToast";
import { accountCheck, statusSnapshot } from "./accounts/status";
import { claudePresetSettings, fillTemplates, layOverLive, nameWithLogin, rowUnsupported, templateIssues, templateStart } from "../lib/providers/presetApply";
import { inputClass } from "./fields";
import { UniversalGroupButton, UniversalGroupContent, offersUniversal, type UniversalOffer } from "./universal/UniversalPresets";
import type { UniversalDialogTarget } from "./universal/UniversalProviderDialog";

const UniversalProviderDialog = lazy(() => import("./universal/UniversalProviderDialog"));
const UniversalProviderManager = lazy(() => import("./universal/UniversalProviderManager"));

type Sheet = { kind: "add" } | { kind: "edit"; provider: Provider };

// The chooser's search takes the window's find shortcut: Cmd+F on macOS, Ctrl+F elsewhere.
const IS_MAC = typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);

const EDITOR_VIEW_APPS: ReadonlySet<AppId> = appSet((f) => f.editorView);
const CURRENT_FILE: Partial<Record<AppId, string>> = {
  claude: "~/.claude/settings.json", codex: "~/.codex/config.toml", gemini: "~/.gemini/.env",
};

// The clients whose file a save of the current provider writes at once say so in the edit sheet.
const CURRENT_NOTICE_APPS: ReadonlySet<AppId> = appSet((f) => f.currentEditNotice);

interface EditorView {
  settings: unknown;
  inactive?: unknown;
}

// The clients whose files hold each card under its key take the key the user typed for a new card.
const KEY_PASSING_APPS: ReadonlySet<AppId> = appSet((f) => f.additive);
const RENAMABLE: ReadonlySet<AppId> = appSet((f) => f.renamable);

type OnConflict = "refuse" | "keepTheirs" | "keepMine";

function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `p-${Date.now().toString(36)}`;
}

/** The form's values with the configuration the client's editor view shows. */
function withSettings(app: AppId, v: FormValues, settings: unknown): FormValues {
  if (settings === null || typeof settings !== "object") return v;
  const s = settings as Record<string, unknown>;
  if (isTomlApp(app)) {
    return { ...v, settingsConfig: JSON.stringify(s.auth ?? {}, null, 2), codexConfig: typeof s.config === "string" ? s.config : v.codexConfig };
  }
  return { ...v, settingsConfig: JSON.stringify(s, null, 2) };
}

/**
 * The catalogue icon of a preset, else its theme mark: the mark of the client it was made for
 * (Codex's is OpenAI's, which the catalogue holds under that name); a generic one is the letter.
 */
const presetIcon = (p: PresetEntry["preset"]) => p.icon ?? (p.theme?.icon && p.theme.icon !== "generic" ? appIconName(p.theme.icon) : undefined);

/** A preset's mark: its icon, else the first letter of the name it is shown by. */
function PresetMark({ preset, name, size }: { preset: Preset; name: string; size: number }) {
  const icon = presetIcon(preset);
  if (icon) return <ProviderIcon icon={icon} name={name} color={preset.iconColor} size={size} />;
  return (
    <span role="img" aria-label={name} title={name} data-testid="preset-letter" className="text-body font-semibold text-fg-2">
      {([...name.trim()][0] ?? "").toUpperCase()}
    </span>
  );
}

/** The chip of a row whose every version would need the routing service in this app. */
function UnsupportedChip({ app, versions }: { app: AppId; versions: PresetEntry[] }) {
  const { t } = useTranslation();
  if (!rowUnsupported(app, versions.map((v) => v.preset))) return null;
  return (
    <span className="shrink-0 rounded-full bg-subtle px-2 text-badge text-fg-2" data-testid="preset-unsupported">
      {t("providerCard.chip.unsupported")}
    </span>
  );
}

/**
 * The searchable, grouped list of an app's presets. In the add sheet it is the sheet's pick step;
 * `inline`, it sits in a bordered panel of its own, with the version switch of the chosen entry below.
 */
export function PresetChooser({ app, onPick, universal, selectedId, inline = false }: {
  app: AppId; onPick: (entry: PresetEntry | null) => void; universal?: UniversalOffer; selectedId?: string; inline?: boolean;
}) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [group, setGroup] = useState<PresetGroup | "all" | "universal">("all");
  const input = useRef<HTMLInputElement>(null);
  const entries = chooserEntries(presetsFor(app));
  const shownName = (e: PresetEntry) => (e.preset.nameKey ? t(e.preset.nameKey) : e.preset.name);
  const label = (e: PresetEntry) => versionLabel(e, shownName(e), t);
  const matching = presetRows(entries).map((row) => ({ row, ...rowSearch(row, query, shownName, label) })).filter((r) => r.match)
    .sort((a, b) => comparePresetNames(rowName(a.row, shownName), rowName(b.row, shownName)));
  const groups = GROUP_ORDER.filter((g) => entries.some((e) => presetGroup(e.preset) === g));
  // Blanks alone are no query: every row matches, nothing is dimmed and "no result" is not said.
  const searching = query.trim() !== "";
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSearchShortcut(e, IS_MAC)) {
        e.preventDefault();
        input.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const tile = (key: string, name: string, detail: string, icon: React.ReactNode, onClick: () => void, selected = false, chip?: React.ReactNode) => (
    <button key={key} type="button" onClick={onClick} data-testid={`preset-${key}`}
      className={cx("flex h-[52px] min-w-0 items-center gap-2.5 rounded-panel border bg-surface px-3 text-left hover:border-line-strong",
        selected ? "border-fg-2" : "border-line")}>
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-icon border border-line">{icon}</span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-body font-medium text-fg-1">{name}</span>
        <span className="block truncate text-caption text-fg-3">{detail}</span>
      </span>
      {chip}
    </button>
  );
  const presetTile = ({ row, hits }: { row: PresetRow; hits: PresetEntry[] }) => {
    const e = row.versions[0];
    const g = presetGroup(e.preset);
    const domain = presetDomain(e.preset);
    const detail = hits.length > 1 ? t("providerPreset.matchedVersions", { name: label(hits[0]), more: hits.length - 1, n: hits.length - 1 })
      : hits.length === 1 ? t("providerPreset.matchedVersion", { name: label(hits[0]) })
        : g === "login" ? t(`providerPreset.loginWith.${loginVendor(app, e.preset)}`)
          : row.versions.length > 1 ? t("providerPreset.versionCount", { domain, n: row.versions.length }) : domain;
    const name = rowName(row, shownName);
    return tile(e.id, name, detail, <PresetMark preset={e.preset} name={name} size={20} />,
      () => onPick(hits[0] ?? e), row.versions.some((v) => v.id === selectedId), <UnsupportedChip app={app} versions={row.versions} />);
  };
  const custom = tile("custom", t("providerPreset.custom"), t("providerPreset.customDetail"),
    <span className="text-body font-semibold text-fg-2">+</span>, () => onPick(null), selectedId === "custom");
  const inGroup = (g: PresetGroup) => matching.filter((r) => presetGroup(r.row.versions[0].preset) === g);
  const list = (
    <div className="flex h-full flex-col" data-testid="preset-chooser">
      <div className="mb-3 flex items-center gap-2">
        <input ref={input} className={inputClass} value={query} placeholder={t("providerPreset.searchPlaceholder")}
          aria-label={t("providerPreset.searchAriaLabel")} data-testid="preset-search"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && query) {
              e.preventDefault();
              e.stopPropagation();
              setQuery("");
            }
          }} />
        {query ? <Button variant="ghost" size="sm" onClick={() => setQuery("")}>{t("providerPreset.clearSearch")}</Button> : null}
        {universal ? <Button variant="outline" size="sm" onClick={universal.onManage} data-testid="universal-manage">{t("universalProvider.manage")}</Button> : null}
      </div>
      <div className="flex min-h-0 gap-4">
        <nav className="flex w-[168px] shrink-0 flex-col gap-1">
          {(["all", ...groups] as const).map((g) => {
            // Each group counts the rows that match; the custom tile is no row.
            const n = g === "all" ? matching.length : inGroup(g).length;
            return (
              <button key={g} type="button" onClick={() => setGroup(g)} data-testid={`preset-group-${g}`}
                className={cx("flex items-center justify-between rounded-control px-2 py-1 text-left text-body",
                  group === g ? "bg-selected text-fg-1" : "text-fg-2 hover:bg-subtle", searching && n === 0 && "opacity-50")}>
                <span>{t(`providerPreset.group.${g}`)}</span><span className="text-caption text-fg-3">{n}</span>
              </button>
            );
          })}
          {universal ? <UniversalGroupButton query={query} active={group === "universal"} onClick={() => setGroup("universal")} /> : null}
        </nav>
        <div className="min-w-0 flex-1">
          {group === "universal" ? universal && <UniversalGroupContent query={query} offer={universal} onCustom={() => onPick(null)}
            rowsMatch={matching.length > 0} /> : searching && matching.length === 0 ? (
            <div className="flex flex-col items-start gap-2" data-testid="preset-no-results">
              <p className="text-body text-fg-1">{t("providerPreset.noResults", { query })}</p>
              <p className="text-caption text-fg-3">{t("providerPreset.noResultsHint")}</p>
              <Button variant="outline" onClick={() => onPick(null)}>{t("providerPreset.useCustom")}</Button>
            </div>
          ) : (
            <>
              {group !== "all" ? <p className="mb-2 text-caption text-fg-3">{t(`providerPreset.groupHint.${group}`)}</p> : null}
              {/* Alone in its row (the "All" view), the custom tile takes the whole width, so its text is not cut. */}
              <div className="mb-4 grid grid-cols-2 gap-2">
                {group !== "all" && inGroup(group).length > 0 ? <>{custom}{inGroup(group).map(presetTile)}</> : <div className="col-span-2 grid">{custom}</div>}
              </div>
              {group === "all" ? groups.filter((g) => inGroup(g).length > 0).map((g) => (
                <section key={g} className="mb-4">
                  <h3 className="mb-2 text-caption font-semibold text-fg-2">{t(`providerPreset.group.${g}`)}</h3>
                  <div className="grid grid-cols-2 gap-2">{inGroup(g).map(presetTile)}</div>
                </section>
              )) : null}
            </>
          )}
        </div>
      </div>
    </div>
  );
  if (!inline) return list;
  const chosenRow = selectedId ? rowOf(entries, selectedId) : undefined;
  const chosen = chosenRow?.versions.find((v) => v.id === selectedId);
  return (
    <div>
      <div className="h-[420px] overflow-y-auto rounded-panel border border-line p-3" data-testid="preset-chooser-panel">{list}</div>
      {chosenRow && chosen && chosenRow.versions.length > 1 ? (
        <div className="mt-3"><PresetVersions versions={chosenRow.versions} selected={chosen} shownName={shownName} onSelect={onPick} /></div>
      ) : null}
    </div>
  );
}

/** The common filling of a preset's settings: its templates filled with their start values. */
function fillSettings(app: AppId, out: FormValues, p: Preset) {
  out.settingsConfig = JSON.stringify(fillTemplates(p.settingsConfig ?? emptySettings(app), templateStart(p)), null, 2);
}

// Gemini CLI and Antigravity keep their `.env` variables and their settings file's object; anything
// else a preset carries (the base address its key link is matched by) is no setting of theirs.
function fillGemini(app: AppId, out: FormValues, p: Preset) {
  const filled = fillTemplates(p.settingsConfig ?? emptySettings(app), templateStart(p));
  out.settingsConfig = JSON.stringify({ env: filled.env ?? {}, config: filled.config ?? {} }, null, 2);
}

// Codex and Grok Build keep an `auth` object beside a TOML configuration.
function fillToml(out: FormValues, p: Preset) {
  out.settingsConfig = JSON.stringify(p.auth ?? {}, null, 2);
  out.codexConfig = p.config ?? "";
}

/** What the sheet does differently for one client, beside the common steps. */
interface SheetRule {
  /** What a preset puts into the form in place of its filled settings. */
  fill?(app: AppId, out: FormValues, p: Preset, base: unknown): void;
  /** The preset's blank template values are reported before a new provider is saved. */
  checksTemplates?: boolean;
  /** The editor view of a stored provider reads its meta as well. */
  editorViewMeta?: boolean;
  /** An official provider signed in with an account of this vendor keeps the login in its name. */
  loginInName?: AuthVendor;
  /** What a new official provider of the preset asks of the application (seeding the client's own sign-in). */
  officialSeed?(entry: PresetEntry): Partial<Provider>;
  /** What a new provider of any preset of this client hands on beside its record. */
  presetExtras?(entry: PresetEntry): Partial<Provider>;
}

const SHEET_RULES: Partial<Record<AppId, SheetRule>> = {
  claude: {
    // A Claude preset is laid over the client's current settings.
    fill(_app, out, p, base) {
      out.settingsConfig = JSON.stringify(claudePresetSettings(base, p), null, 2);
      out.apiFormat = p.apiFormat ?? "anthropic";
      out.apiKeyField = p.apiKeyField ?? "ANTHROPIC_AUTH_TOKEN";
    },
    checksTemplates: true,
  },
  codex: {
    fill(_app, out, p) {
      // Codex's own login asks for an explicit sign-in method.
      if (p.category === "official" && !p.providerType) out.accountId = null;
      fillToml(out, p);
      const catalog = (p.modelCatalog ?? {}) as { models?: unknown };
      out.codexModels = defaultFirst(rowsOf(normaliseCatalog(catalog.models)), readModel(out.codexConfig));
      out.chatReasoning = readChatReasoning(p.codexChatReasoning);
      out.promptCacheRouting = p.promptCacheRouting ?? "auto";
      const wire = readWireApi(out.codexConfig);
      out.apiFormat = p.apiFormat ?? (wire === "chat" ? "openai_chat" : "openai_responses");
    },
    editorViewMeta: true,
    loginInName: "codex_oauth",
  },
  gemini: { fill: fillGemini },
  agy: { fill: fillGemini },
  grokbuild: {
    fill: (_app, out, p) => fillToml(out, p),
    officialSeed: (entry) => (entry.id === "grokbuild-official" ? { ensureGrokBuildOfficialSeed: true } : {}),
  },
  opencode: {
    fill(app, out, p) {
      if (p.category !== "omo" && p.category !== "omo-slim") return fillSettings(app, out, p);
      out.name = p.category === "omo" ? "OMO" : "OMO Slim";
      out.settingsConfig = JSON.stringify(emptySettings(app), null, 2);
    },
  },
  openclaw: {
    // The preset's default-model suggestions go with the new provider.
    presetExtras: (entry) => (entry.preset.suggestedDefaults ? { suggestedDefaults: entry.preset.suggestedDefaults } : {}),
  },
  hermes: {
    fill(app, out, p) {
      // Hermes keys its providers by the preset's own key.
      if (p.providerKey) out.providerKey = p.providerKey;
      fillSettings(app, out, p);
    },
  },
  "claude-desktop": {
    officialSeed: (entry) => (entry.preset.isOfficial ? { ensureClaudeDesktopOfficialSeed: true } : {}),
  },
};

/** What a new provider made from a preset hands on beside its record. */
export function newProviderExtras(app: AppId, entry: PresetEntry, category: string): Partial<Provider> {
  const rule = SHEET_RULES[app] ?? {};
  // The official entries ask the application to seed the client's own sign-in.
  return { ...rule.presetExtras?.(entry), ...(category === "official" ? rule.officialSeed?.(entry) : {}) };
}

/** What a preset puts into the form; `shownName` is the name the chooser showed for it (its text key's text when it has one). */
export function applyPreset(app: AppId, entry: PresetEntry | null, base?: unknown, shownName?: string): FormValues {
  const empty = emptyForm(app);
  if (!entry) {
    // A new provider without a preset keeps what the client's file holds, in the shape of the custom template.
    if (APPS[app].addStartsFromLive && base !== null && typeof base === "object" && !Array.isArray(base)) {
      empty.settingsConfig = JSON.stringify(layOverLive(base, emptySettings(app)), null, 2);
    }
    return empty;
  }
  const p = entry.preset;
  const out: FormValues = {
    ...empty, name: shownName ?? p.name, websiteUrl: p.websiteUrl ?? "", icon: p.icon ?? "",
    iconColor: p.iconColor ?? "", category: p.category ?? "custom", presetId: entry.id,
    // A signed-in preset takes its route.
    providerType: p.providerType ?? "", accountId: "",
  };
  const fill = SHEET_RULES[app]?.fill;
  if (fill) fill(app, out, p, base);
  else fillSettings(app, out, p);
  return out;
}

export default function ProviderSheets({ app, sheet, onClose, onSaved, existingIds, isCurrent }: {
  app: AppId; sheet: Sheet; onClose: () => void; onSaved: () => void; existingIds: string[]; isCurrent: boolean;
}) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const editing = sheet.kind === "edit" ? sheet.provider : null;
  const [step, setStep] = useState<"pick" | "form">(editing ? "form" : "pick");
  const [values, setValues] = useState<FormValues>(() => (editing ? formFromProvider(app, editing) : emptyForm(app)));
  const [preset, setPreset] = useState<PresetEntry | null>(null);
  const [base, setBase] = useState<unknown>(undefined);
  const [inactive, setInactive] = useState<InactiveField[]>([]);
  const rule = SHEET_RULES[app] ?? {};
  // The client's editor view is read for an edit where the client has one, and for a new card of a client that starts from it.
  const withEditorView = editing ? EDITOR_VIEW_APPS.has(app) : APPS[app].addStartsFromLive;
  const [loading, setLoading] = useState(editing ? editStart(app, isCurrent) !== "stored" : withEditorView);
  const [submitting, setSubmitting] = useState(false);
  const [soft, setSoft] = useState<string[] | null>(null);
  const [conflict, setConflict] = useState<{ keys: string[]; retry: (c: OnConflict) => Promise<void> } | null>(null);
  const [customUrls, setCustomUrls] = useState<string[]>([]);
  const [universalDialog, setUniversalDialog] = useState<UniversalDialogTarget | null>(null);
  const [universalManager, setUniversalManager] = useState(false);
  // The template values the user typed for the chosen preset (the rest come from the preset).
  const [templates, setTemplates] = useState<Record<string, string>>({});

  // The client's settings as they are now: the form starts from them, and the save merges against them.
  useEffect(() => {
    if (!withEditorView) return;
    let live = true;
    const start = values;
    const settings = editing ? editing.settingsConfig ?? {} : {};
    providersApi.getEditorView(app, settings, editing ? {
      category: editing.category, providerId: editing.id, meta: rule.editorViewMeta ? editing.meta : undefined,
    } : {}).then((view) => {
      if (!live) return;
      const v = view as EditorView;
      setBase(v.settings);
      setInactive(inactiveFields(v.inactive));
      setValues((now) => keepTyped(start, now, withSettings(app, start, v.settings)));
    }).catch((e) => {
      if (live) toast.error(t("provider.editorViewFailed", { error: errorText(e) }));
    }).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // OpenClaw's entry and the current provider of the other file-backed apps start from what the client holds now.
  useEffect(() => {
    const source = editing ? editStart(app, isCurrent) : "stored";
    if (!editing || (source !== "openclawLive" && source !== "currentLive")) return;
    let live = true;
    const start = values;
    (source === "openclawLive" ? openclawApi.getLiveProvider(editing.id) : providersApi.readLiveSettings(app)).then((answer) => {
      const settings = liveSettings(answer);
      if (live && settings) setValues((now) => keepTyped(start, now, formFromProvider(app, { ...editing, settingsConfig: settings })));
    }).catch((e) => console.warn("reading the live configuration failed", e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Once the user changed the form, a version switch asks first (it replaces the form's values).
  const [touched, setTouched] = useState(false);
  const [switchTo, setSwitchTo] = useState<PresetEntry | null>(null);
  const [picked, setPicked] = useState(false);
  // What is typed in the form counts as unsaved until it is saved or the sheet is left on purpose.
  // A sign-in running inside the form (its account picker's) is no edit, and no save waits on it.
  const [formSignIn, setFormSignIn] = useState(false);
  const tracking = useUnsavedTracking(step === "form" && !formSignIn);
  const leave = () => unsaved.attempt(onClose);
  const patch = (p: Partial<FormValues>) => {
    setTouched(true);
    setValues((v) => ({ ...v, ...p }));
  };

  const pick = (entry: PresetEntry | null) => {
    setPreset(entry);
    setTemplates({});
    setTouched(false);
    setPicked(true);
    const next = applyPreset(app, entry, base, entry ? (entry.preset.nameKey ? t(entry.preset.nameKey) : entry.preset.name) : undefined);
    // The client's live keys are read once per opening: another version keeps them.
    setValues((now) => ({ ...next, liveKeys: now.liveKeys }));
    setStep("form");
  };

  const save = async () => {
    const now = Date.now();
    // Keyed apps take the typed key as the id; OpenCode, OpenClaw and Pi providers may be renamed.
    const typedKey = values.providerKey.trim();
    const id = (KEY_TEXTS[app] || typedIdApp(app)) && typedKey && (!editing || RENAMABLE.has(app))
      ? typedKey
      : editing ? editing.id : preset?.preset.providerKey ?? newId();
    // A Codex official login signed in with a ChatGPT account names that account.
    const nameVendor = rule.loginInName;
    const login = nameVendor && values.category === "official" && values.accountId ? (() => {
      const s = statusSnapshot(queryClient, nameVendor);
      return s.state === "ready" ? s.status.accounts.find((a) => a.id === values.accountId)?.login : undefined;
    })() : undefined;
    const named = { ...values, name: nameWithLogin(values.name, preset?.preset.nameKey ? t(preset.preset.nameKey) : preset?.preset.name, login) };
    const provider = buildProvider(app, named, { id, previous: editing ?? undefined, now });
    if (!editing && preset?.preset.isPartner) {
      provider.meta = { ...((provider.meta ?? {}) as Record<string, unknown>), isPartner: true,
        ...(preset.preset.partnerPromotionKey ? { partnerPromotionKey: preset.preset.partnerPromotionKey } : {}) };
    }
    if (!editing) {
      const { custom_endpoints: _fromBase, ...meta } = (provider.meta ?? {}) as Record<string, unknown>;
      const endpoints = newProviderEndpoints({ app, settings: provider.settingsConfig, category: values.category,
        preset: preset?.preset, managerUrls: customUrls, now });
      const nextMeta = endpoints ? { ...meta, custom_endpoints: endpoints } : meta;
      if (Object.keys(nextMeta).length) provider.meta = nextMeta;
      else delete provider.meta;
    }
    // The apps whose providers the user keys hand the typed key on with a new provider.
    if (!editing && typedKey && KEY_PASSING_APPS.has(app)) provider.providerKey = typedKey;
    if (!editing && preset) Object.assign(provider, newProviderExtras(app, preset, values.category));
    // A client that files its providers under their key cannot take one without it (a preset's own key counts).
    if (!editing && KEY_TEXTS[app] && !typedKey && !preset?.preset.providerKey) {
      toast.error(t("notifications.addFailed", { error: errorText(new Error(`Provider key is required for ${app}`)) }));
      return;
    }
    const withEditor = base !== undefined && withEditorView;
    const attempt = async (onConflict: OnConflict): Promise<unknown> => {
      const editorSave = withEditor ? { base, onConflict } : undefined;
      if (editing) return providersApi.update(provider, app, editing.id, editorSave);
      return providersApi.add(provider, app, false, editorSave);
    };
    const done = (answer?: unknown) => {
      tracking.clear();
      if (editing) providerUpdated(t, app, answer);
      else toast.success(t("notifications.providerAdded"));
      if (!editing) rebuildTrayMenu();
      onSaved();
      onClose();
    };
    const failed = (e: unknown) =>
      toast.error(t(editing ? "notifications.updateFailed" : "notifications.addFailed", { error: errorText(e) }));
    setSubmitting(true);
    try {
      done(await attempt("refuse"));
    } catch (e) {
      // The application's own text, not the page's wording of it: the conflict is its JSON.
      const keys = parseConflict(rawErrorText(e));
      if (keys) {
        setConflict({
          keys,
          retry: async (choice) => {
            try {
              done(await attempt(choice));
            } catch (again) {
              failed(again);
            } finally {
              setConflict(null);
            }
          },
        });
      } else failed(e);
    } finally {
      setSubmitting(false);
    }
  };

  // The field a refusal is about is marked and focused, so the user sees where to look; the
  // mark goes as soon as the field is typed into.
  const sheetBody = useRef<HTMLDivElement>(null);
  const markField = (testId: string) => {
    const field = sheetBody.current?.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
    if (!field) return;
    field.setAttribute("aria-invalid", "true");
    field.addEventListener("input", () => field.removeAttribute("aria-invalid"), { once: true });
    field.scrollIntoView({ block: "center" });
    field.focus();
  };

  const submit = () => {
    const keyCheck = KEYED_ENTRY_APPS.has(app) ? entryFormCheck(app, values, existingIds, editing?.id)
      : providerKeyCheck(app, values.providerKey, existingIds, editing?.id);
    const hard = keyCheck ?? accountCheck(app, values, queryClient) ?? ownFormCheck(app, values, existingIds, editing?.id, editing?.meta)
      ?? hardCheck(app, values);
    if (hard) {
      toast.error(t(hard.key, hard.params));
      if ("field" in hard && typeof hard.field === "string") markField(hard.field);
      return;
    }
    const issues = [...(rule.checksTemplates && !editing ? templateIssues(preset?.preset, templates) : []), ...softChecks(app, values)];
    if (issues.length) {
      setSoft(issues.map((c) => t(c.key, c.params)));
      return;
    }
    void save();
  };

  // The Kimi and DeepSeek sign-in entries turn the form into a sign-in panel.
  const signInOnly = !editing && (preset?.id === "kimi-official-account" || preset?.id === "dsh-official-account");
  const title = editing ? t("provider.editProviderNamed", { name: editing.name }) : t("provider.addProvider");
  const onPickStep = !editing && step === "pick";
  const back = () => (!editing && step === "form" ? setStep("pick") : leave());
  // While the client's keys are still being read the button stays offered: a click says the
  // keys are still being checked (or could not be read) and saves nothing.
  const blocker = saveBlocker(app, values, existingIds, editing?.id);
  const footer = onPickStep || loading || signInOnly || formSignIn ? undefined : (
    <>
      <Button variant="outline" onClick={leave}>{t("common.cancel")}</Button>
      <Button onClick={submit} disabled={submitting || blocker !== null} title={blocker ? t(blocker.key, blocker.params) : undefined}
        data-testid="provider-submit">{editing ? t("common.save") : t("common.add")}</Button>
    </>
  );
  const shownName = (e: PresetEntry) => (e.preset.nameKey ? t(e.preset.nameKey) : e.preset.name);
  const row = useMemo(() => (preset ? rowOf(presetsFor(app), preset.id) : undefined), [app, preset]);
  const currentName = preset ? (row && row.versions.length > 1 ? rowName(row, shownName) : shownName(preset)) : t("providerPreset.customBar");
  return (
    <>
      <FullPageSheet open title={<span>{title} <span className="text-caption font-normal text-fg-3">· {APP_NAMES[app]}</span></span>}
        onClose={back} backLabel={!editing && step === "form" ? t("providerPreset.backToPick") : t("provider.backToList")}
        footer={footer} testId={editing ? "edit-provider-sheet" : "add-provider-sheet"}>
        <div className="mx-auto max-w-[760px] p-5" ref={sheetBody}>
          {loading ? <p className="text-body text-fg-3">{t("common.loading")}</p> : onPickStep ? (
            <PresetChooser app={app} onPick={pick} selectedId={preset ? preset.id : picked ? "custom" : undefined} universal={offersUniversal(app) ? {
              onSelect: (p) => setUniversalDialog({ mode: "add", preset: p }), onManage: () => setUniversalManager(true),
            } : undefined} />
          ) : (
            <>
              {!editing ? (
                <div className="mb-4 flex items-center gap-3 rounded-panel border border-line bg-surface px-3 py-2" data-testid="preset-bar">
                  {preset ? <PresetMark preset={preset.preset} name={currentName} size={24} /> : <ProviderIcon name={currentName} size={24} />}
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-body font-medium">{currentName}</span>
                    {preset && presetDomain(preset.preset) ? <span className="block truncate text-caption text-fg-3">{presetDomain(preset.preset)}</span> : null}
                  </span>
                  {preset ? <UnsupportedChip app={app} versions={row?.versions ?? [preset]} /> : null}
                  <Button variant="ghost" size="sm" onClick={() => setStep("pick")}>{t("providerPreset.change")}</Button>
                </div>
              ) : null}
              {!editing && preset && row ? (
                <PresetVersions versions={row.versions} selected={preset} shownName={shownName}
                  onSelect={(v) => (touched ? setSwitchTo(v) : pick(v))} />
              ) : null}
              {editing && isCurrent && CURRENT_NOTICE_APPS.has(app) ? (
                <p className="mb-4 rounded-panel border border-line bg-subtle px-3 py-2 text-caption text-fg-2">
                  {CURRENT_FILE[app]
                    ? <>{t("provider.editCurrentNoticeFile")} <code>{CURRENT_FILE[app]}</code>{t("provider.editCurrentNoticeFileEnd")}</>
                    : t("provider.editCurrentNotice")}
                </p>
              ) : null}
              {signInOnly ? (
                <div className="rounded-panel border border-line bg-surface p-4" data-testid="sign-in-panel">
                  <p className="mb-3 text-body text-fg-2">{t(preset?.id === "kimi-official-account" ? "kimi.oauth.description" : "dsh.account.presetDescription")}</p>
                  {/* These sign-ins live in the accounts centre: no provider is added here. */}
                  <Button onClick={() => openAccountsCentre(preset?.id === "kimi-official-account" ? "kimi_oauth" : "dsh_account")}
                    data-testid="sign-in-manage">
                    {t(preset?.id === "kimi-official-account" ? "kimi.oauth.manageAccounts" : "dsh.account.manageAccounts")}
                  </Button>
                </div>
              ) : null}
              {!signInOnly ? <div ref={tracking.ref}><FormSignInReport.Provider value={setFormSignIn}>
                <ProviderForm app={app} values={values} onChange={patch} providerId={editing?.id} onCustomUrls={setCustomUrls}
                  inactive={inactive} stored={editing ?? undefined}
                  preset={editing ? null : preset} templates={templates} onTemplates={setTemplates} isCurrent={isCurrent} />
              </FormSignInReport.Provider></div> : null}
            </>
          )}
        </div>
      </FullPageSheet>
      <ConfirmDialog open={soft !== null} variant="warning" testId="soft-validation"
        title={t("providerForm.softValidation.title")}
        message={`${(soft ?? []).map((s) => `• ${s}`).join("\n")}\n\n${t("providerForm.softValidation.hint")}`}
        confirmText={t("providerForm.softValidation.saveAnyway")}
        onConfirm={() => {
          setSoft(null);
          void save();
        }}
        onCancel={() => setSoft(null)} />
      <ConflictDialog conflict={conflict} onCancel={() => setConflict(null)} />
      <ConfirmDialog open={switchTo !== null} variant="warning" testId="switch-version"
        title={t("providerPreset.switchVersionTitle", { version: switchTo ? versionLabel(switchTo, shownName(switchTo), t) : "" })}
        message={t("providerPreset.switchVersionMessage")} confirmText={t("providerPreset.switchVersionConfirm")}
        onConfirm={() => {
          if (switchTo) pick(switchTo);
          setSwitchTo(null);
        }}
        onCancel={() => setSwitchTo(null)} />
      <Suspense fallback={null}>
        {universalManager ? <UniversalProviderManager onClose={() => setUniversalManager(false)} /> : null}
        {universalDialog ? <UniversalProviderDialog target={universalDialog} fromAddSheet onClose={() => setUniversalDialog(null)} onSaved={() => {
          onSaved();
          onClose();
        }} /> : null}
      </Suspense>
    </>
  );
}

function ConflictDialog({ conflict, onCancel }: {
  conflict: { keys: string[]; retry: (c: OnConflict) => Promise<void> } | null; onCancel: () => void;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const choose = async (c: OnConflict) => {
    setBusy(true);
    try {
      await conflict?.retry(c);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={conflict !== null} testId="edit-conflict" title={t("provider.editConflict.title")} onClose={() => !busy && onCancel()}
      footer={<>
        <Button variant="outline" disabled={busy} onClick={onCancel}>{t("common.cancel")}</Button>
        <Button variant="outline" disabled={busy} onClick={() => void choose("keepTheirs")}>{t("provider.editConflict.keepTheirs")}</Button>
        <Button disabled={busy} onClick={() => void choose("keepMine")}>{t("provider.editConflict.keepMine")}</Button>
      </>}>
      <p>{t("provider.editConflict.message")}</p>
      <pre className="mt-2 whitespace-pre-wrap font-mono text-caption text-fg-1">{(conflict?.keys ?? []).join("\n")}</pre>
    </Dialog>
  );
}
