// The icon picker's decisions that do not need a page: the name an upload is offered under,
// and which of several overlapping uploads may still open the naming dialog.

export const ICON_NAME_MAX = 64;

/** The file name without its last extension, trimmed, cut to the library's 64 characters. */
export function uploadedIconName(fileName: string): string {
  return [...fileName.replace(/\.[^.]*$/, "").trim()].slice(0, ICON_NAME_MAX).join("").trim();
}

/**
 * Only the newest piece of work counts: `begin` hands out a check that stays true until a later
 * `begin` or a `cancel` (the sheet closing) supersedes it.
 */
export function latestOnly() {
  let current = 0;
  return {
    begin(): () => boolean {
      const mine = ++current;
      return () => mine === current;
    },
    cancel(): void {
      current++;
    },
  };
}
