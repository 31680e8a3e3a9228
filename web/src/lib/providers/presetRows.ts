// The chooser's rows: presets of one family form one row with its versions; the row search
// and the kind of version selector a row gets.
import { presetDomain, presetMatches, presetStem, type Preset, type PresetEntry } from "./presets";

export interface PresetRow {
  /** The family, when the row gathers several versions. */
  family?: string;
  versions: PresetEntry[];
}

/** Display names and preferred plan orders of families; no built-in family needs one yet. */
const FAMILY_NAMES: Record<string, string> = {};
const FAMILY_PLAN_ORDER: Record<string, string[]> = {};
const REGION_ORDER = ["", "cn", "intl"];

export function presetRows(entries: PresetEntry[]): PresetRow[] {
  const count = new Map<string, number>();
  for (const e of entries) if (e.preset.family) count.set(e.preset.family, (count.get(e.preset.family) ?? 0) + 1);
  const rows: PresetRow[] = [];
  const byFamily = new Map<string, PresetRow>();
  for (const e of entries) {
    const f = e.preset.family;
    if (f && (count.get(f) ?? 0) >= 2) {
      const row = byFamily.get(f);
      if (row) row.versions.push(e);
      else {
        const fresh = { family: f, versions: [e] };
        byFamily.set(f, fresh);
        rows.push(fresh);
      }
    } else rows.push({ versions: [e] });
  }
  for (const row of byFamily.values()) {
    const plans = [...(FAMILY_PLAN_ORDER[row.family ?? ""] ?? [])];
    for (const v of row.versions) if (v.preset.planKey && !plans.includes(v.preset.planKey)) plans.push(v.preset.planKey);
    const planAt = (p: Preset) => (p.planKey ? plans.indexOf(p.planKey) : -1);
    const regionAt = (p: Preset) => REGION_ORDER.indexOf(p.regionKey ?? "");
    // A stable sort keeps the list order among versions of the same plan and region.
    row.versions.sort((a, b) => planAt(a.preset) - planAt(b.preset) || regionAt(a.preset) - regionAt(b.preset));
  }
  return rows;
}

/**
 * The chooser row a picked entry belongs to, among the entries the chooser shows (hidden presets
 * are left out): the form-step bar names its family and switches between its versions.
 */
export function rowOf(entries: PresetEntry[], id: string): PresetRow | undefined {
  return presetRows(chooserEntries(entries)).find((r) => r.versions.some((v) => v.id === id));
}

/** The entries the chooser lists: a hidden preset is never offered, not even as a version. */
export function chooserEntries(entries: PresetEntry[]): PresetEntry[] {
  return entries.filter((e) => !e.preset.hidden);
}

/** A row's name: the family's display name, else the (first) preset's shown name. */
export function rowName(row: PresetRow, shownName: (e: PresetEntry) => string): string {
  return (row.family && FAMILY_NAMES[row.family]) || shownName(row.versions[0]);
}

/** A version's label: plan and region texts joined, else the domain, else the shown name. */
export function versionLabel(e: PresetEntry, shownName: string, t: (key: string) => string): string {
  const parts = [e.preset.planKey && t(`providerPreset.plan.${e.preset.planKey}`), e.preset.regionKey && t(`providerPreset.region.${e.preset.regionKey}`)]
    .filter(Boolean);
  return parts.length ? parts.join(" · ") : presetDomain(e.preset) || shownName;
}

const wordsOf = (q: string) => q.trim().toLowerCase().split(/\s+/).filter(Boolean);

/** Whether a row matches the query, and which of its versions are the hits. */
export function rowSearch(row: PresetRow, query: string, name: (e: PresetEntry) => string, label: (e: PresetEntry) => string,
): { match: boolean; hits: PresetEntry[] } {
  const words = wordsOf(query);
  if (words.length === 0) return { match: true, hits: [] };
  if (row.versions.length === 1) return { match: presetMatches(row.versions[0], name(row.versions[0]), query), hits: [] };
  const first = row.versions[0].preset;
  const firstDomain = presetDomain(first).toLowerCase();
  const every = (text: string, domain: string) => words.every((w) => text.includes(w) || (w.includes(".") && domain.includes(w)));
  const familyText = [row.family && FAMILY_NAMES[row.family], row.family, presetStem(first)].filter(Boolean).join(" ").toLowerCase();
  if (every(familyText, firstDomain)) return { match: true, hits: [] };
  const hits = row.versions.filter((v) => {
    const domain = presetDomain(v.preset).toLowerCase();
    const stem = domain !== firstDomain ? presetStem(v.preset) : "";
    return every([name(v), v.preset.name, label(v), stem].join(" ").toLowerCase(), domain !== firstDomain ? domain : "");
  });
  if (hits.length) return { match: true, hits };
  return { match: row.versions.some((v) => presetMatches(v, name(v), query)), hits: [] };
}

export type VersionSelector =
  | { kind: "grid"; plans: string[]; regions: string[] }
  | { kind: "plan"; values: string[] }
  | { kind: "region"; values: string[] }
  | { kind: "label" }
  | { kind: "list" };

const distinct = (xs: (string | undefined)[]) => [...new Set(xs.filter((x): x is string => !!x))];
const allDistinct = (xs: (string | undefined)[]) => xs.every(Boolean) && new Set(xs).size === xs.length;

/** The control that switches between a row's versions. */
export function versionSelector(versions: Preset[]): VersionSelector {
  const plans = distinct(versions.map((v) => v.planKey));
  const regions = distinct(versions.map((v) => v.regionKey));
  const pairs = new Set(versions.map((v) => `${v.planKey}\u0000${v.regionKey}`));
  if (plans.length >= 2 && regions.length >= 2 && versions.every((v) => v.planKey && v.regionKey)
    && versions.length === plans.length * regions.length && pairs.size === versions.length) {
    return { kind: "grid", plans, regions: REGION_ORDER.filter((r) => regions.includes(r)) };
  }
  if (plans.length >= 2 && allDistinct(versions.map((v) => v.planKey))) return { kind: "plan", values: versions.map((v) => v.planKey as string) };
  if (regions.length >= 2 && allDistinct(versions.map((v) => v.regionKey))) return { kind: "region", values: versions.map((v) => v.regionKey as string) };
  if (plans.length <= 1 && regions.length <= 1 && allDistinct(versions.map((v) => presetDomain(v)))) return { kind: "label" };
  return { kind: "list" };
}
