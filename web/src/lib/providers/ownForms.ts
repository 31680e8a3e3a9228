// The checks and the finishing of the record for the apps whose fields live in a form file of
// their own (Claude Desktop, Kimi Code, Copilot CLI, Gemini CLI and Antigravity): what those
// forms keep in the form's texts becomes the configuration each client's writer expects.
import { type AppId, APPS } from "../apps";
import type { Provider } from "../api/providers";
import type { Check, FormValues } from "./formValues";
import { claudeDesktopMeta, claudeDesktopSettings, groupModels, nonClaudeModels, readClaudeDesktop } from "./claudeDesktop";
import { kimiCheck, kimiSubmitted, readKimi } from "./kimi";
import { geminiSubmitted } from "./geminiEnv";
import { grokBuildCheck, grokBuildMeta } from "./grokBuild";
import { copilotAccountMeta, copilotCheck, copilotSubmitted, isCopilotOfficial, parseSettings } from "./copilot";

/** Apps whose new providers take the typed key as their id. */
export const typedIdApp = (app: AppId) => APPS[app].typedId;

/** What the check of an own form knows besides its values. */
interface OwnFormContext {
  name: string;
  providerKey: string;
  existingIds: readonly string[];
  currentId?: string;
  /** The meta of the provider being edited (what the saved record starts from). */
  previousMeta?: unknown;
}

/** One client's own form: its save check and the record its writer expects. */
interface OwnForm {
  check(v: FormValues, ctx: OwnFormContext): Check | null;
  /** The check places a field's own problem (`formProblem`) among its refusals itself. */
  ordersFormProblem?: boolean;
  finish(p: Provider, v: FormValues, meta: Record<string, unknown>, isNew: boolean): Provider;
}

const claudeDesktopForm: OwnForm = {
  check(v, ctx) {
    if (v.category === "official") return null;
    // The list the record will carry: the configuration's, else (an older provider) the names of
    // its stored model routes, which the form shows and which are saved as the list.
    const models = readClaudeDesktop(parseSettings(v.settingsConfig), ctx.previousMeta).models;
    return nonClaudeModels(models).length ? { key: "claudeDesktop.claudeGroupsOnly" } : null;
  },
  finish(p, v, meta) {
    const settings = parseSettings(v.settingsConfig);
    const official = v.category === "official";
    const fields = readClaudeDesktop(settings, meta);
    return {
      ...p, settingsConfig: claudeDesktopSettings(settings, fields, official, official ? undefined : groupModels(settings, meta)),
      meta: claudeDesktopMeta(meta),
    };
  },
};

const agyForm: OwnForm = {
  check: () => null,
  finish: (p, v) => ({ ...p, settingsConfig: geminiSubmitted(v.settingsConfig) }),
};

const geminiForm: OwnForm = {
  check: () => null,
  finish: (p, v) => ({ ...p, settingsConfig: geminiSubmitted(v.settingsConfig, v.category !== "official") }),
};

const kimiForm: OwnForm = {
  check: (v, ctx) => kimiCheck(readKimi(v.settingsConfig), ctx),
  finish: (p, v) => ({ ...p, settingsConfig: kimiSubmitted(readKimi(v.settingsConfig), p.id) }),
};

const copilotForm: OwnForm = {
  check(v, ctx) {
    if (!isJsonObject(v.settingsConfig)) return { key: "jsonEditor.invalidJson" };
    const settings = parseSettings(v.settingsConfig);
    return copilotCheck(settings, { ...ctx, official: isCopilotOfficial(settings, v.presetId, v.category, ctx.currentId === undefined) });
  },
  finish(p, v, meta, isNew) {
    const settings = parseSettings(v.settingsConfig);
    const official = isCopilotOfficial(settings, v.presetId, v.category, isNew);
    const copilotMeta = copilotAccountMeta(meta, official, v.accountId);
    const out: Provider = { ...p, settingsConfig: copilotSubmitted(settings, official), meta: copilotMeta };
    if (Object.keys(copilotMeta).length === 0) delete out.meta;
    return out;
  },
};

// Grok Build keeps the common form, with a check and a meta of its own.
const grokBuildForm: OwnForm = {
  check: (v) => grokBuildCheck(v),
  ordersFormProblem: true,
  finish(p, v, meta) {
    const out: Provider = { ...p, meta: grokBuildMeta(meta, v) };
    // Fields left unset go away, and so does a meta left empty.
    if (Object.keys(out.meta as object).length === 0) delete out.meta;
    return out;
  },
};

/** The own forms by client; a client without one keeps the common form's record as it is. */
const OWN_FORMS: Partial<Record<AppId, OwnForm>> = {
  "claude-desktop": claudeDesktopForm, gemini: geminiForm, agy: agyForm, kimi: kimiForm, copilot: copilotForm,
  grokbuild: grokBuildForm,
};

/** The first reason the app's own form refuses to save; null when it may. */
export function ownFormCheck(app: AppId, v: FormValues, existingIds: readonly string[], currentId?: string,
  previousMeta?: unknown): Check | null {
  const form = OWN_FORMS[app];
  if (v.formProblem && !form?.ordersFormProblem) return v.formProblem;
  return form?.check(v, { name: v.name, providerKey: v.providerKey, existingIds, currentId, previousMeta }) ?? v.formProblem ?? null;
}

function isJsonObject(text: string): boolean {
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === "object" && v !== null && !Array.isArray(v);
  } catch {
    return false;
  }
}

/** The record with the configuration and meta the app's writer expects. */
export function finishOwnForm(app: AppId, p: Provider, v: FormValues, isNew: boolean): Provider {
  const form = OWN_FORMS[app];
  return form ? form.finish(p, v, (p.meta ?? {}) as Record<string, unknown>, isNew) : p;
}
