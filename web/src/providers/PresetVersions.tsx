// The control under the form-step bar that switches between the versions of a preset family.
import { useTranslation } from "react-i18next";
import type { PresetEntry } from "../lib/providers/presets";
import { versionLabel, versionSelector } from "../lib/providers/presetRows";
import { SegmentedControl, Select } from "../components/ui";

export function PresetVersions({ versions, selected, shownName, onSelect }: {
  versions: PresetEntry[]; selected: PresetEntry; shownName: (e: PresetEntry) => string; onSelect: (e: PresetEntry) => void;
}) {
  const { t } = useTranslation();
  if (versions.length < 2) return null;
  const kind = versionSelector(versions.map((v) => v.preset));
  const label = (e: PresetEntry) => versionLabel(e, shownName(e), t);
  const p = selected.preset;
  if (kind.kind === "grid") {
    const find = (plan?: string, region?: string) => versions.find((v) => v.preset.planKey === plan && v.preset.regionKey === region);
    return (
      <div className="mb-4 flex flex-wrap items-center gap-3" data-testid="preset-versions">
        <SegmentedControl label={t("providerPreset.planLabel")} value={p.planKey ?? ""}
          options={kind.plans.map((plan) => ({ value: plan, label: t(`providerPreset.plan.${plan}`) }))}
          onChange={(plan) => { const v = find(plan, p.regionKey); if (v) onSelect(v); }} />
        <SegmentedControl label={t("providerPreset.regionLabel")} value={p.regionKey ?? ""}
          options={kind.regions.map((region) => ({ value: region, label: t(`providerPreset.region.${region}`) }))}
          onChange={(region) => { const v = find(p.planKey, region); if (v) onSelect(v); }} />
      </div>
    );
  }
  if (kind.kind === "list") {
    return (
      <div className="mb-4" data-testid="preset-versions">
        <Select className="min-w-[220px]" aria-label={t("providerPreset.versionLabel")} value={selected.id}
          onChange={(e) => { const v = versions.find((x) => x.id === e.target.value); if (v) onSelect(v); }}>
          {versions.map((v) => <option key={v.id} value={v.id}>{label(v)}</option>)}
        </Select>
      </div>
    );
  }
  const text = (v: PresetEntry) => kind.kind === "plan" ? t(`providerPreset.plan.${v.preset.planKey}`)
    : kind.kind === "region" ? t(`providerPreset.region.${v.preset.regionKey}`) : label(v);
  return (
    <div className="mb-4" data-testid="preset-versions">
      <SegmentedControl label={t("providerPreset.versionLabel")} value={selected.id}
        options={versions.map((v) => ({ value: v.id, label: text(v) }))}
        onChange={(id) => { const v = versions.find((x) => x.id === id); if (v) onSelect(v); }} />
    </div>
  );
}
