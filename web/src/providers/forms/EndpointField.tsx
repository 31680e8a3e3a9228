import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { Field, inputClass } from "../fields";

/** The endpoint input with its help, and the button that opens the endpoint manager. */
export function EndpointField({ label, value, onChange, hint, help, onManage, testId, required = true }: {
  label: string; value: string; onChange: (v: string) => void; hint?: string; help?: string; onManage: () => void; testId: string;
  required?: boolean;
}) {
  const { t } = useTranslation();
  // The label is the input's own: a click on it focuses the field, and the required mark is
  // read with it.
  const id = useId();
  return (
    <Field label={label} required={required} hint={hint} htmlFor={id} help={help}>
      <div className="flex gap-1.5">
        <input id={id} className={inputClass} value={value} placeholder="https://api.example.com" data-testid={testId}
          aria-required={required} onChange={(e) => onChange(e.target.value)} />
        <Button variant="outline" onClick={onManage}>{t("providerForm.manageAndTest")}</Button>
      </div>
    </Field>
  );
}
