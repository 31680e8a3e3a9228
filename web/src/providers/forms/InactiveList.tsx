import { Button } from "../../components/ui";
import type { InactiveField } from "../../lib/providers/form";

/** The settings the client does not use in its current mode; a click adds one (JSON) or copies it (TOML). */
export function InactiveList({ fields, hint, actionLabel, onPick }: {
  fields: InactiveField[]; hint: string; actionLabel: string; onPick: (f: InactiveField) => void;
}) {
  if (fields.length === 0) return null;
  return (
    <div className="mb-3 rounded-control border border-line px-3 py-2" data-testid="inactive-fields">
      <p className="mb-1 text-caption text-fg-3">{hint}</p>
      <ul className="flex flex-col gap-0.5">
        {fields.map((f) => (
          <li key={f.path.join("\u0000")} className="flex items-center gap-2 text-caption">
            <code className="min-w-0 flex-1 truncate text-fg-2">{f.path.join(".")}</code>
            <Button size="sm" variant="link" onClick={() => onPick(f)}>{actionLabel}</Button>
          </li>
        ))}
      </ul>
    </div>
  );
}
