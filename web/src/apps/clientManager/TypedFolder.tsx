// The field that stands in for the folder dialog where there is none (a plain browser).
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";

export function TypedFolder({ hint, value, busy, onChange, onUse }: {
  /** The key of the text that says what to type. */
  hint: string;
  value: string;
  busy: boolean;
  onChange: (value: string) => void;
  onUse: (path: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="mb-2" data-testid="cm-typed-folder">
      <p className="mb-1 text-caption text-fg-2">{t(hint)}</p>
      <div className="flex items-center gap-2">
        <input className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 font-mono text-caption"
          data-testid="cm-typed-folder-input" aria-label={t(hint)} autoComplete="off" autoFocus
          value={value} onChange={(e) => onChange(e.target.value)} />
        <Button size="sm" disabled={busy || !value.trim()} data-testid="cm-typed-folder-use" onClick={() => onUse(value.trim())}>
          {t("clientManager.useTypedFolder")}
        </Button>
      </div>
    </div>
  );
}
