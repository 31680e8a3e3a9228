// Shared by the Data section's panels: the field style, backup names and times; byte sizes are
// the page's one formatter, re-exported for the section's callers.

export { formatBytes } from "../../lib/bytes";
import { formatDateTimeText } from "../../lib/dates";
import { errorText } from "../../lib/errorText";

export const input = "h-control w-full rounded-control border border-line bg-surface px-2 text-body text-fg-1";

// db_backup_20250101_120000_2.db, and the id db_backup_20250101_120000_2 a restore or an import
// answers for its safety copy, read 2025-01-01 12:00:00; any other name loses its ".db".
export function backupDisplayName(filename: string): string {
  const m = /^db_backup_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(?:_\d+)?(?:\.db)?$/.exec(filename);
  if (m) return `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`;
  return filename.endsWith(".db") ? filename.slice(0, -3) : filename;
}

/** The name a backup is renamed to: the text trimmed, or null when nothing but spaces is left. */
export function backupRenameTarget(text: string): string | null {
  const name = text.trim();
  return name ? name : null;
}

/** A stored time as the page's language writes it; a text that is not a time stays as it is. */
export function localTime(text: string | undefined, lang: string): string {
  return formatDateTimeText(text, lang);
}

/** Why an SQL import was refused, in the page's language; `fallback` when the service gave no reason. */
export function sqlImportFailureText(message: string | undefined, fallback: string): string {
  return errorText(message) || fallback;
}

/** An SQL import's or export's answer that reports success; an answer without `success` true is a failure. */
export function sqlAnswerSucceeded(answer: unknown): boolean {
  return typeof answer === "object" && answer !== null && (answer as { success?: unknown }).success === true;
}
