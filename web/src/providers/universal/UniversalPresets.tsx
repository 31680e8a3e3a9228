// The "Across apps" part of the preset chooser: the universal group's button and its tiles,
// which open the universal provider dialog or its manager instead of the app's own form.
import { useTranslation } from "react-i18next";
import { type AppId, appSet } from "../../lib/apps";
import { UNIVERSAL_PRESETS, type UniversalPreset } from "../../lib/providers/universal";
import { ProviderIcon } from "../../components/ProviderIcon";
import { Button, cx } from "../../components/ui";

export interface UniversalOffer {
  onSelect: (preset: UniversalPreset) => void;
  onManage: () => void;
}

// The apps whose add sheet offers universal presets.
const OFFERED: ReadonlySet<AppId> = appSet((f) => f.offersUniversalPresets);
export const offersUniversal = (app: AppId) => OFFERED.has(app);

export function matchingUniversalPresets(query: string): UniversalPreset[] {
  const q = query.trim().toLowerCase();
  return UNIVERSAL_PRESETS.filter((p) => p.name.toLowerCase().includes(q));
}

export function UniversalGroupButton({ query, active, onClick }: { query: string; active: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  const n = matchingUniversalPresets(query).length;
  return (
    <>
      <hr className="my-2 border-line" />
      <div className="px-2 text-caption text-fg-3">{t("providerPreset.crossApp")}</div>
      <button type="button" onClick={onClick} data-testid="preset-group-universal"
        className={cx("flex items-center justify-between rounded-control px-2 py-1 text-left text-body",
          active ? "bg-selected text-fg-1" : "text-fg-2 hover:bg-subtle", query.trim() && n === 0 && "opacity-50")}>
        <span>{t("providerPreset.group.universal")}</span><span className="text-caption text-fg-3">{n}</span>
      </button>
    </>
  );
}

/** `rowsMatch`: the app's own presets have rows for the query, so the search found something. */
export function UniversalGroupContent({ query, offer, onCustom, rowsMatch }: {
  query: string; offer: UniversalOffer; onCustom: () => void; rowsMatch: boolean;
}) {
  const { t } = useTranslation();
  const presets = matchingUniversalPresets(query);
  return (
    <div data-testid="preset-universal">
      <p className="mb-2 text-caption text-fg-3">{t("providerPreset.groupHint.universal")}</p>
      {query.trim() && presets.length === 0 && !rowsMatch ? (
        <div className="mb-4 flex flex-col items-start gap-2" data-testid="preset-no-results">
          <p className="text-body text-fg-1">{t("providerPreset.noResults", { query })}</p>
          <p className="text-caption text-fg-3">{t("providerPreset.noResultsHint")}</p>
          <Button variant="outline" onClick={onCustom}>{t("providerPreset.useCustom")}</Button>
        </div>
      ) : (
        <div className="mb-3 grid grid-cols-2 gap-2">
          {presets.map((p) => (
            <button key={p.key} type="button" onClick={() => offer.onSelect(p)} data-testid={`universal-tile-${p.key}`}
              className="flex h-[52px] min-w-0 items-center gap-2.5 rounded-panel border border-line bg-surface px-3 text-left hover:border-line-strong">
              <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-icon border border-line">
                <ProviderIcon icon={p.icon} name={p.name} color={p.iconColor} size={20} />
              </span>
              <span className="min-w-0">
                <span className="block truncate text-body font-medium text-fg-1">{p.name}</span>
                <span className="block truncate text-caption text-fg-3">{t("providerPreset.universalDetail")}</span>
              </span>
            </button>
          ))}
        </div>
      )}
      <Button variant="link" size="sm" onClick={offer.onManage} data-testid="manage-universal">{t("providerPreset.manageUniversal")}</Button>
    </div>
  );
}
