// The icon picker's decisions that do not need a page: the name an upload is offered under,
// and which of several overlapping uploads may still open the naming dialog.

export const ICON_NAME_MAX = 64;

/**
 * A name cut to the library's 64 characters, counted as the library counts them (code points):
 * an input's own length limit counts UTF-16 units and would stop an emoji name at 32.
 */
export function limitIconName(text: string): string {
  return [...text].slice(0, ICON_NAME_MAX).join("");
}

/** The file name without its last extension, trimmed, cut to the library's 64 characters. */
export function uploadedIconName(fileName: string): string {
  return limitIconName(fileName.replace(/\.[^.]*$/, "").trim()).trim();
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
