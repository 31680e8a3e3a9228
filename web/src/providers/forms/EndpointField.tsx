import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { Field, inputClass } from "../fields";

/** The endpoint input with the button that opens the endpoint manager. */
export function EndpointField({ label, value, onChange, hint, onManage, testId }: {
  label: string; value: string; onChange: (v: string) => void; hint?: string; onManage: () => void; testId: string;
}) {
  const { t } = useTranslation();
  return (
    <Field label={label} required hint={hint}>
      <div className="flex gap-1.5">
        <input className={inputClass} value={value} placeholder="https://api.example.com" data-testid={testId}
          aria-label={label} onChange={(e) => onChange(e.target.value)} />
        <Button variant="outline" onClick={onManage}>{t("providerForm.manageAndTest")}</Button>
      </div>
    </Field>
  );
}
