// The fields every provider has: icon, name, notes and website.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ProviderIcon } from "../../components/ProviderIcon";
import { IconPicker } from "../IconPicker";
import { TextField } from "../fields";
import type { FormProps } from "./types";

export function BasicFields({ values, onChange }: Pick<FormProps, "values" | "onChange">) {
  const { t } = useTranslation();
  const [picking, setPicking] = useState(false);
  return (
    <>
      <div className="mb-3 flex items-end gap-3">
        <button type="button" onClick={() => setPicking(true)} data-testid="icon-button"
          title={values.icon ? t("providerIcon.clickToChange") : t("providerIcon.clickToSelect")}
          className="flex h-[52px] w-[52px] shrink-0 items-center justify-center rounded-panel border border-line bg-surface hover:bg-subtle">
          <ProviderIcon icon={values.icon} name={values.name || "Provider"} color={values.iconColor} size={32} />
        </button>
        <div className="min-w-0 flex-1">
          <TextField label={t("provider.name")} required value={values.name} testId="provider-name-input"
            placeholder={t("provider.namePlaceholder")} onChange={(name) => onChange({ name })} />
        </div>
      </div>
      <IconPicker open={picking} value={values.icon} providerName={values.name} onClose={() => setPicking(false)}
        onChange={(icon, iconColor) => onChange(iconColor === undefined ? { icon } : { icon, iconColor })} />
      <TextField label={t("provider.notes")} value={values.notes} placeholder={t("provider.notesPlaceholder")}
        onChange={(notes) => onChange({ notes })} />
      <TextField label={t("provider.websiteUrl")} value={values.websiteUrl} placeholder={t("providerForm.websiteUrlPlaceholder")} testId="website-url"
        onChange={(websiteUrl) => onChange({ websiteUrl })} />
    </>
  );
}
