// The provider's spending limits, in the form's advanced part: decimal texts the limit check
// compares with what the provider has cost today and this month.
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { limitCheck } from "../../lib/providers/form";
import { Field, inputClass } from "../fields";
import type { FormProps } from "./types";

function LimitField({ label, value, testId, onChange }: { label: string; value: string; testId: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  const id = useId();
  const problem = limitCheck(value);
  return (
    <Field label={label} htmlFor={id} error={problem ? t(problem.key) : null}>
      <input id={id} className={inputClass} value={value} inputMode="decimal" placeholder="10" data-testid={testId}
        aria-invalid={problem ? true : undefined} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

export function LimitFields({ values, onChange }: Pick<FormProps, "values" | "onChange">) {
  const { t } = useTranslation();
  // Opened at first when a limit is set, so a stored limit is never out of sight; the user opens
  // and closes it after that.
  const [open] = useState(() => values.limitDailyUsd.trim() !== "" || values.limitMonthlyUsd.trim() !== "");
  return (
    <details className="mb-3 rounded-control border border-line px-3 py-2" open={open} data-testid="provider-limits">
      <summary className="cursor-pointer text-caption font-medium text-fg-2">{t("providerForm.spendingLimits")}</summary>
      <div className="mt-2 grid grid-cols-2 gap-3">
        <LimitField label={t("providerForm.limitDaily")} value={values.limitDailyUsd} testId="provider-limit-daily"
          onChange={(limitDailyUsd) => onChange({ limitDailyUsd })} />
        <LimitField label={t("providerForm.limitMonthly")} value={values.limitMonthlyUsd} testId="provider-limit-monthly"
          onChange={(limitMonthlyUsd) => onChange({ limitMonthlyUsd })} />
      </div>
      <div className="text-caption text-fg-3">{t("providerForm.limitHint")}</div>
    </details>
  );
}
