export interface JsonEditorProps {
  id?: string;
  ariaLabel?: string;
  value: string;
  /** Called with the new text after each edit by the user (not for a new `value`). */
  onChange?: (text: string) => void;
  placeholder?: string;
  darkMode?: boolean;
  /** Minimum height is max(1, rows) × 18 px unless `height` is given. */
  rows?: number;
  showValidation?: boolean;
  /** JSON (validated, with a format button), a script, TOML or Markdown (coloured only; Markdown wraps long lines). */
  language?: "json" | "javascript" | "toml" | "markdown";
  /** Pixels or a CSS length; "100%" fills the parent with the format button below. */
  height?: number | string;
  readOnly?: boolean;
}
