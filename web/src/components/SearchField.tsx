// A search field: search role, a search (or busy) icon, the input, and a clear button when not empty.
import type { KeyboardEvent } from "react";
import { IconClose, IconSearch } from "./icons";
import { searchFieldKey } from "./searchField";
import { cx } from "./ui";

export function SearchField({ value, onChange, placeholder, clearLabel, busy, onKeyDown, className, inputLabel }: {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  clearLabel: string;
  busy?: boolean;
  /** Every key but an Escape that clears the field. */
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
  className?: string;
  inputLabel?: string;
}) {
  return (
    <div role="search" className={cx("relative flex h-control items-center rounded-control border border-line bg-surface px-2", className)}>
      {busy ? <span aria-hidden className="h-3.5 w-3.5 animate-spin rounded-full border-2 border-fg-3 border-t-transparent" />
        : <IconSearch className="h-4 w-4 text-fg-3" aria-hidden />}
      <input value={value} placeholder={placeholder} aria-label={inputLabel ?? placeholder}
        autoComplete="off" autoCorrect="off" autoCapitalize="off" spellCheck={false}
        className="min-w-0 flex-1 bg-transparent px-2 text-body text-fg-1"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (searchFieldKey(e.key, value) === "clear") {
            e.preventDefault();
            e.stopPropagation();
            onChange("");
            return;
          }
          onKeyDown?.(e);
        }} />
      {value ? (
        <button type="button" aria-label={clearLabel} title={clearLabel} onClick={() => onChange("")}
          className="rounded-sm p-0.5 text-fg-3 hover:text-fg-1">
          <IconClose className="h-3.5 w-3.5" />
        </button>
      ) : null}
    </div>
  );
}
