// The parts of the provider form that come from the chosen preset: the "Get API Key" link with
// its partner hint, and the preset's template parameters.
import { useTranslation } from "react-i18next";
import type { AppId } from "../lib/apps";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { apiKeyLink, rewriteTemplates, templateValuesOf } from "../lib/providers/presetApply";
import { presetsFor, type PresetEntry } from "../lib/providers/presets";
import { toast } from "../components/toast";
import { Button } from "../components/ui";
import { TextField } from "./fields";

export function PresetKeyLink({ app, category, preset, websiteUrl, baseUrl }: {
  app: AppId; category: string; preset: PresetEntry | null | undefined; websiteUrl: string; baseUrl: string;
}) {
  const { t, i18n } = useTranslation();
  const link = apiKeyLink(app, category, preset?.id ?? null, presetsFor(app), websiteUrl, baseUrl);
  if (!link) return null;
  const promoKey = link.promotionKey ? `providerForm.partnerPromotion.${link.promotionKey}` : "";
  const promo = promoKey && i18n.exists(promoKey) ? t(promoKey) : "";
  const open = () => settingsApi.openExternal(link.url).catch((e) => toast.error(errorText(e)));
  return (
    <div className="-mt-2 mb-3 flex flex-col gap-1" data-testid="api-key-link">
      <Button variant="link" size="sm" className="self-start" onClick={() => void open()}>{`${t("providerForm.getApiKey")} ↗`}</Button>
      {promo ? <p className="text-caption text-fg-3" data-testid="partner-promotion">{promo}</p> : null}
    </div>
  );
}

/** One required field per template variable; typing rewrites only the places that held it. */
export function TemplateParams({ preset, entered, onEntered, settingsText, onSettingsText }: {
  preset: PresetEntry | null | undefined; entered: Record<string, string>; onEntered: (v: Record<string, string>) => void;
  settingsText: string; onSettingsText: (text: string) => void;
}) {
  const { t } = useTranslation();
  const vars = preset?.preset.templateValues;
  if (!preset || !vars || Object.keys(vars).length === 0) return null;
  const values = templateValuesOf(preset.preset, entered);
  const name = preset.preset.nameKey ? t(preset.preset.nameKey) : preset.preset.name;
  return (
    <div className="mb-3" data-testid="template-params">
      <p className="mb-2 text-caption font-medium text-fg-2">{t("providerForm.parameterConfig", { name })}</p>
      {Object.entries(vars).map(([key, tv]) => (
        <TextField key={key} label={tv.label} required value={values[key] ?? ""} placeholder={tv.placeholder ?? tv.label}
          onChange={(v) => {
            const next = { ...entered, [key]: v };
            onEntered(next);
            onSettingsText(rewriteTemplates(preset.preset.settingsConfig, settingsText, templateValuesOf(preset.preset, next)));
          }} />
      ))}
    </div>
  );
}
