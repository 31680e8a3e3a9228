import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { Field, inputClass } from "../fields";

/** The endpoint input with the button that opens the endpoint manager. */
export function EndpointField({ label, value, onChange, hint, onManage, testId }: {
  label: string; value: string; onChange: (v: string) => void; hint?: string; onManage: () => void; testId: string;
}) {
  const { t } = useTranslation();
  // The label is the input's own: a click on it focuses the field, and the required mark is
  // read with it.
  const id = useId();
  return (
    <Field label={label} required hint={hint} htmlFor={id}>
      <div className="flex gap-1.5">
        <input id={id} className={inputClass} value={value} placeholder="https://api.example.com" data-testid={testId}
          aria-required="true" onChange={(e) => onChange(e.target.value)} />
        <Button variant="outline" onClick={onManage}>{t("providerForm.manageAndTest")}</Button>
      </div>
    </Field>
  );
}
