// Where the forms of the keyed-entry apps meet the sheet: the checks run on submit and the
// settings handed on, per app (OpenCode with its OMO configurations, OpenClaw, Hermes, Pi,
// Oh My Pi, DeepSeek Harness, MiniMax Code).
import { type AppId, appSet } from "../apps";
import { parseEntry, withoutNamelessHeaders, type Obj } from "./entryJson";
import type { FormValues } from "./formValues";
import { hermesSaved } from "./hermes";
import { nativeNotReady, nativeSaved, parseRaw, type NativeApp } from "./nativeEntry";
import { isOmoCategory, isNativeOpenCode, openCodeKeyCheck, plainKeyCheck } from "./opencode";
import { openCodeLayout } from "./opencodeLayout";
import { omoSettings, otherFieldsError, readOmoConfig, type OmoKind } from "./omo";
import { piCheck } from "./pi";

type Check = { key: string; params?: Record<string, string> };

/** What a keyed-entry check knows besides the form's values. */
interface EntryContext {
  currentId?: string;
  otherIds: readonly string[];
  liveKeys: FormValues["liveKeys"];
}

/** One client's keyed-entry form: its checks and the settings it hands on. */
interface EntryForm {
  /** The form shows its own raw editor in place of the configuration JSON editor. */
  ownRawEditor(category: string): boolean;
  /** The user may edit the entry as raw text in the client's own format. */
  rawText: boolean;
  check(app: AppId, v: FormValues, ctx: EntryContext): Check | null;
  /** The add or save button stays disabled until the check passes (the others speak on submit). */
  gatesSave: boolean;
  /** The settings handed on; undefined when the texts do not parse. */
  settings(app: AppId, v: FormValues): Obj | undefined;
}

const plainEntry = (v: FormValues): Obj | undefined => parseEntry(v.settingsConfig) ?? undefined;

const plainForm: EntryForm = {
  ownRawEditor: () => false,
  rawText: false,
  check: (app, v, ctx) => plainKeyCheck(app, v.providerKey, ctx),
  gatesSave: false,
  settings: (_app, v) => plainEntry(v),
};

const openCodeForm: EntryForm = {
  ...plainForm,
  ownRawEditor: (category) => isOmoCategory(category),
  check(_app, v, ctx) {
    if (isOmoCategory(v.category)) return otherFieldsError(v.entryText ?? "");
    const entry = parseEntry(v.settingsConfig);
    return openCodeKeyCheck(v.providerKey, entry, ctx, entry ? isNativeOpenCode(entry, v.opencodeFormat) : v.opencodeFormat === "v2");
  },
  settings(_app, v) {
    if (!isOmoCategory(v.category)) {
      const entry = plainEntry(v);
      return entry && withoutNamelessHeaders(entry, openCodeLayout(isNativeOpenCode(entry, v.opencodeFormat)).headers);
    }
    const config = readOmoConfig(parseEntry(v.settingsConfig));
    const other = v.entryText === undefined ? config.otherFields : v.entryText.trim() ? parseEntry(v.entryText) ?? {} : {};
    return omoSettings(v.category as OmoKind, { ...config, otherFields: other });
  },
};

const piForm = (ownName: boolean): EntryForm => ({
  ...plainForm,
  check(app, v, ctx) {
    const entry = parseEntry(v.settingsConfig);
    if (!entry) return { key: "pi.form.fixJsonFirst" };
    return piCheck(entry, { app: app as "pi" | "omp", name: v.name, key: v.providerKey, adding: ctx.currentId === undefined,
      otherIds: ctx.otherIds });
  },
  gatesSave: true,
  settings(_app, v) {
    const read = plainEntry(v);
    const entry = read && withoutNamelessHeaders(read, ["headers"]);
    // Pi's own name follows the display name unless it was set separately.
    if (entry && ownName && !(typeof entry.name === "string" && entry.name.trim())) return { ...entry, name: v.name.trim() };
    return entry;
  },
});

const nativeForm: EntryForm = {
  ownRawEditor: () => true,
  rawText: true,
  check(app, v, ctx) {
    const raw = rawError(app, v);
    if (raw) return raw;
    const entry = parseEntry(v.settingsConfig);
    if (!entry) return { key: "jsonEditor.invalidJson" };
    return plainKeyCheck(app, v.providerKey, ctx) ?? nativeNotReady(app as NativeApp, { name: v.name, entry });
  },
  // The form says when it is ready: until then (a raw text in error included) Add stays disabled.
  gatesSave: true,
  settings(app, v) {
    const entry = plainEntry(v);
    return entry && nativeSaved(app as NativeApp, v.name, entry);
  },
};

const hermesForm: EntryForm = {
  ...plainForm,
  settings(_app, v) {
    const entry = plainEntry(v);
    return entry && hermesSaved(entry);
  },
};

/** The keyed-entry forms by client. */
const ENTRY_FORMS: Partial<Record<AppId, EntryForm>> = {
  opencode: openCodeForm, openclaw: plainForm, hermes: hermesForm, pi: piForm(true), omp: piForm(false),
  dsh: nativeForm, mcode: nativeForm,
};

/** Whether the form shows its own raw editor in place of the configuration JSON editor. */
export const ownRawEditor = (app: AppId, category: string) => ENTRY_FORMS[app]?.ownRawEditor(category) ?? false;

export const KEYED_ENTRY_APPS: ReadonlySet<AppId> = appSet((f) => f.keyedEntry);

/** The node a MiniMax Code raw text must define: the provider key (a placeholder until one is typed). */
export const nodeKey = (v: FormValues) => v.providerKey.trim() || "provider";

/** The raw text's error (DeepSeek Harness JSON, MiniMax Code YAML), when the user edited the text and it does not read back. */
export function rawError(app: AppId, v: FormValues): Check | null {
  if (!ENTRY_FORMS[app]?.rawText || v.entryText === undefined) return null;
  const r = parseRaw(app as NativeApp, nodeKey(v), v.entryText);
  return "error" in r ? r.error : null;
}

/** The checks of a keyed-entry form on submit; the first failing one stops the save. */
export function entryFormCheck(app: AppId, v: FormValues, otherIds: readonly string[], currentId?: string): Check | null {
  return (ENTRY_FORMS[app] ?? plainForm).check(app, v, { currentId, otherIds, liveKeys: v.liveKeys });
}

/**
 * What keeps the add or save button of a Pi, Oh My Pi, DeepSeek Harness or MiniMax Code form
 * disabled: the first save check the entry still fails, or null once it is ready. Other apps'
 * buttons are not gated (their checks speak when the user submits).
 */
export function saveBlocker(app: AppId, v: FormValues, otherIds: readonly string[], currentId?: string): Check | null {
  return ENTRY_FORMS[app]?.gatesSave ? entryFormCheck(app, v, otherIds, currentId) : null;
}

/** The settings a keyed-entry form hands on, or undefined for other apps (and texts that do not parse). */
export function entrySettings(app: AppId, v: FormValues): Obj | undefined {
  if (!KEYED_ENTRY_APPS.has(app)) return undefined;
  return (ENTRY_FORMS[app] ?? plainForm).settings(app, v);
}
