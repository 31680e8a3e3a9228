// Where the forms of the keyed-entry apps meet the sheet: the checks run on submit and the
// settings handed on, per app (OpenCode with its OMO configurations, OpenClaw, Hermes, Pi,
// Oh My Pi, DeepSeek Harness, MiniMax Code).
import { type AppId, appSet } from "../apps";
import { parseEntry, type Obj } from "./entryJson";
import type { FormValues } from "./form";
import { hermesSaved } from "./hermes";
import { nativeNotReady, nativeSaved, parseRaw } from "./nativeEntry";
import { isOmoCategory, isNativeOpenCode, openCodeKeyCheck, plainKeyCheck } from "./opencode";
import { omoSettings, otherFieldsError, readOmoConfig, type OmoKind } from "./omo";
import { piCheck } from "./pi";

/** Apps whose form brings its own provider-key field and checks. */
/** Whether the form shows its own raw editor in place of the configuration JSON editor. */
export const ownRawEditor = (app: AppId, category: string) => app === "dsh" || app === "mcode" || (app === "opencode" && isOmoCategory(category));

export const KEYED_ENTRY_APPS: ReadonlySet<AppId> = appSet((f) => f.keyedEntry);

type Check = { key: string; params?: Record<string, string> };

/** The node a MiniMax Code raw text must define: the provider key (a placeholder until one is typed). */
export const nodeKey = (v: FormValues) => v.providerKey.trim() || "provider";

/** The raw text's error (DeepSeek Harness JSON, MiniMax Code YAML), when the user edited the text and it does not read back. */
export function rawError(app: AppId, v: FormValues): Check | null {
  if ((app !== "mcode" && app !== "dsh") || v.entryText === undefined) return null;
  const r = parseRaw(app, nodeKey(v), v.entryText);
  return "error" in r ? r.error : null;
}

/** The checks of a keyed-entry form on submit; the first failing one stops the save. */
export function entryFormCheck(app: AppId, v: FormValues, otherIds: readonly string[], currentId?: string): Check | null {
  const entry = parseEntry(v.settingsConfig);
  const ctx = { currentId, otherIds, liveKeys: v.liveKeys };
  if (app === "opencode") {
    if (isOmoCategory(v.category)) return otherFieldsError(v.entryText ?? "");
    if (!entry) return { key: "jsonEditor.invalidJson" };
    const meta = v.opencodeFormat;
    return openCodeKeyCheck(v.providerKey, entry, ctx, isNativeOpenCode(entry, meta));
  }
  if (app === "pi" || app === "omp") {
    if (!entry) return { key: "pi.form.fixJsonFirst" };
    return piCheck(entry, { app, name: v.name, key: v.providerKey, adding: currentId === undefined, otherIds });
  }
  if (app === "dsh" || app === "mcode") {
    const raw = rawError(app, v);
    if (raw) return raw;
    if (!entry) return { key: "jsonEditor.invalidJson" };
    return plainKeyCheck(app, v.providerKey, ctx) ?? nativeNotReady(app, { name: v.name, entry });
  }
  return plainKeyCheck(app, v.providerKey, ctx);
}

/**
 * What keeps the add or save button of a Pi or Oh My Pi form disabled: the first save check the
 * entry still fails, or null once it is ready. Other apps' buttons are not gated (their checks
 * speak when the user submits).
 */
export function saveBlocker(app: AppId, v: FormValues, otherIds: readonly string[], currentId?: string): Check | null {
  return app === "pi" || app === "omp" ? entryFormCheck(app, v, otherIds, currentId) : null;
}

/** The settings a keyed-entry form hands on, or undefined for other apps (and texts that do not parse). */
export function entrySettings(app: AppId, v: FormValues): Obj | undefined {
  if (!KEYED_ENTRY_APPS.has(app)) return undefined;
  if (app === "opencode" && isOmoCategory(v.category)) {
    const config = readOmoConfig(parseEntry(v.settingsConfig));
    const other = v.entryText === undefined ? config.otherFields : v.entryText.trim() ? parseEntry(v.entryText) ?? {} : {};
    return omoSettings(v.category as OmoKind, { ...config, otherFields: other });
  }
  const entry = parseEntry(v.settingsConfig);
  if (!entry) return undefined;
  if (app === "dsh" || app === "mcode") return nativeSaved(app, v.name, entry);
  if (app === "hermes") return hermesSaved(entry);
  // Pi's own name follows the display name unless it was set separately.
  if (app === "pi" && !(typeof entry.name === "string" && entry.name.trim())) return { ...entry, name: v.name.trim() };
  return entry;
}
