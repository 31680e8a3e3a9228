// Paths as the page shows them: the user's home folder at the start written "~", as every
// text of the page names a file under it.

/** A user's home folder at the start of a path becomes "~". */
export function shortenHome(dir: string): string {
  return dir.replace(/^\/(?:Users|home)\/[^/]+/, "~").replace(/^[A-Za-z]:\\Users\\[^\\]+/, "~");
}
