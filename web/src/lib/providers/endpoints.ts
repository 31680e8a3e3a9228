// Where a provider's base addresses come from and go to: the candidates a new provider stores
// as custom endpoints, and the endpoint manager's list rules (merging, auto-select, saving).
import { type AppId, APPS } from "../apps";
import { readBaseUrl } from "./codexToml";
import { readGrokField } from "./grokConfig";
import { endpointCandidates } from "./form";
import type { Preset } from "./presets";
import { transferFailureKind } from "../errorLocale";
import { compareCodePoints } from "../textOrder";

type Obj = Record<string, unknown>;

const objectAt = (value: unknown, key: string): Obj => {
  const v = typeof value === "object" && value !== null ? (value as Obj)[key] : undefined;
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : {};
};
const stringAt = (obj: Obj, key: string) => (typeof obj[key] === "string" ? (obj[key] as string) : "");

/** The base address a submitted configuration holds, wherever the app keeps it. */
export function settingsBaseUrl(app: AppId, settings: unknown): string {
  const root = typeof settings === "object" && settings !== null ? (settings as Obj) : {};
  switch (APPS[app].settingsLayout) {
    case "anthropicEnv":
      return stringAt(objectAt(root, "env"), "ANTHROPIC_BASE_URL");
    case "codexToml":
      return typeof root.config === "string" ? readBaseUrl(root.config) : "";
    case "grokToml":
      return typeof root.config === "string" ? readGrokField(root.config, "base_url") : "";
    case "googleEnv":
      return stringAt(objectAt(root, "env"), "GOOGLE_GEMINI_BASE_URL");
    case "aiSdkOptions":
      return stringAt(objectAt(root, "options"), "baseURL");
    case "flatCamel":
      return stringAt(root, "baseUrl");
    case "flatSnake":
      return stringAt(root, "base_url");
    default:
      return "";
  }
}

/**
 * The `custom_endpoints` of a new provider: the URLs added in the endpoint manager when there
 * are any; otherwise the preset's candidates (Claude Desktop: also its base address) and the
 * base address of the settings. An OMO entry has no endpoint. Null when nothing is stored.
 */
export function newProviderEndpoints(args: {
  app: AppId; settings: unknown; category: string; preset?: Preset; managerUrls: readonly string[]; now: number;
}): Record<string, { url: string; addedAt: number }> | null {
  const { app, preset, now } = args;
  let urls: (string | undefined)[];
  if (args.managerUrls.length) urls = [...args.managerUrls];
  else if (args.category === "omo") urls = [];
  else {
    urls = [...(preset?.endpointCandidates ?? [])];
    if (APPS[app].presetUrlTested && preset) urls.push(settingsBaseUrl(app, preset.settingsConfig));
    urls.push(settingsBaseUrl(app, args.settings));
  }
  const out = endpointCandidates(urls, now);
  return Object.keys(out).length ? out : null;
}

/** A URL as the endpoint manager lists it: trimmed, without trailing slashes. */
export const cleanEndpoint = (u: string) => u.trim().replace(/\/+$/, "");

export interface EndpointEntry {
  url: string;
  custom: boolean;
  latency?: number;
  status?: number;
  error?: string;
  /** The application's own words behind `error`, shown as its details. */
  errorDetail?: string;
}

type Translate = (key: string, params?: Record<string, string>) => string;

/**
 * A speed test's failure for one address in the page's language. The application says a timeout,
 * a failed connection and a refused address in Chinese, anything else in the HTTP library's words.
 */
export function endpointErrorText(raw: string, t: Translate): string {
  const text = raw.trim();
  if (text === "请求超时") return t("appErrors.transfer.timedOut");
  if (text === "连接失败") return t("endpointTest.connectFailed");
  if (text === "URL 不能为空") return t("endpointTest.enterValidUrl");
  if (text.startsWith("URL 无效")) return t("endpointTest.invalidUrlFormat");
  return t(`appErrors.transfer.${transferFailureKind(text) ?? "other"}`);
}

/**
 * The manager's opening list: the form's candidates in their own order (the form's base address
 * first), then those of the provider's stored preset not among them, then the current base
 * address as a custom entry.
 */
export function openingEntries(candidates: readonly string[], baseUrl: string, presetCandidates: readonly string[] = []): EndpointEntry[] {
  const out: EndpointEntry[] = [];
  const push = (raw: string, custom: boolean) => {
    const url = cleanEndpoint(raw);
    const found = out.find((e) => e.url === url);
    if (found) found.custom ||= custom;
    else if (url) out.push({ url, custom });
  };
  candidates.forEach((c) => push(c, false));
  presetCandidates.forEach((c) => push(c, false));
  push(baseUrl, true);
  return out;
}

/** Merges the stored custom endpoints in: a listed URL becomes custom, others are appended. */
export function mergeStored(list: readonly EndpointEntry[], stored: readonly string[]): EndpointEntry[] {
  const out = list.map((e) => (stored.includes(e.url) ? { ...e, custom: true } : e));
  for (const url of stored) if (!out.some((e) => e.url === url)) out.push({ url, custom: true });
  return out;
}

/** The stored custom endpoints of a `get_custom_endpoints` answer (a list or a map by URL). */
export function storedEndpointUrls(answer: unknown): string[] {
  const items = Array.isArray(answer) ? answer : typeof answer === "object" && answer !== null ? Object.values(answer) : [];
  const urls = items.map((e) => (typeof e === "string" ? e : typeof e === "object" && e !== null ? String((e as Obj).url ?? "") : ""))
    .map(cleanEndpoint).filter(Boolean);
  return [...new Set(urls)];
}

/** One address's answer of a speed test (`test_api_endpoints`). */
export interface EndpointResult {
  url: string;
  latency?: number | null;
  status?: number | null;
  error?: string | null;
}

/**
 * The list after a speed test: each tested entry still listed gets its rounded latency, status
 * and error (or `noResult`); an entry added while the test ran keeps its place untested, and one
 * removed meanwhile stays removed.
 */
export function withTestResults(list: readonly EndpointEntry[], tested: readonly string[], results: readonly EndpointResult[],
  errorText: (raw: string) => string, noResult: string): EndpointEntry[] {
  const byUrl = new Map(results.map((r) => [cleanEndpoint(r.url), r]));
  return list.map((e) => {
    if (!tested.includes(e.url)) return e;
    const r = byUrl.get(e.url);
    if (!r) return { url: e.url, custom: e.custom, error: noResult };
    return { url: e.url, custom: e.custom, latency: typeof r.latency === "number" ? Math.round(r.latency) : undefined,
      status: r.status ?? undefined, error: r.error ? errorText(r.error) : undefined, errorDetail: r.error ?? undefined };
  });
}

/** Sorted by latency (entries without one last), ties by URL. */
export function sortEntries<T extends { url: string; latency?: number }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => {
    const la = a.latency ?? Number.POSITIVE_INFINITY;
    const lb = b.latency ?? Number.POSITIVE_INFINITY;
    return la !== lb ? la - lb : compareCodePoints(a.url, b.url);
  });
}

/** The entry auto-select makes the base address after a test: the fastest one with a latency. */
export const fastestEndpoint = (list: readonly EndpointEntry[]) => sortEntries(list.filter((e) => e.latency !== undefined))[0];

/**
 * The base address after removing an entry: unchanged, unless it was the removed one; then the
 * first remaining entry as the list shows it (by latency, then by URL).
 */
export function baseAfterRemove(baseUrl: string, removed: string, rest: readonly EndpointEntry[]): string {
  return cleanEndpoint(baseUrl) === removed ? sortEntries(rest)[0]?.url ?? "" : baseUrl;
}

/**
 * What saving an existing provider's endpoints sends: the custom entries added since opening
 * (not in the opening list, not already stored) and the stored ones no longer listed as custom.
 */
export function endpointSaveChanges(stored: readonly string[], opening: readonly string[], custom: readonly string[]) {
  return {
    add: custom.filter((u) => !opening.includes(u) && !stored.includes(u)),
    remove: stored.filter((u) => !custom.includes(u)),
  };
}
