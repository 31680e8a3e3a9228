// The rules of the Hermes memory panel: the two memory files, their limits and switches, the
// drafts shared by the panel and the header's save button, and the character meter.

export type MemoryKind = "memory" | "user";

export const MEMORY_KINDS: readonly {
  kind: MemoryKind; file: string; name: string; desc: string; placeholder: string; defaultLimit: number;
}[] = [
  { kind: "memory", file: "MEMORY.md", name: "hermes.memory.agentName", desc: "hermes.memory.agentDesc", placeholder: "hermes.memory.agentPlaceholder", defaultLimit: 2200 },
  { kind: "user", file: "USER.md", name: "hermes.memory.userName", desc: "hermes.memory.userDesc", placeholder: "hermes.memory.userPlaceholder", defaultLimit: 1375 },
];

export interface MemoryLimits {
  memory: number;
  user: number;
  memoryEnabled: boolean;
  userEnabled: boolean;
}

/**
 * The service's limits with the defaults filled in: a missing limit takes the default, a missing
 * flag means on. A limit of 0 is Hermes' own setting (nothing of the file is read), not a
 * missing one.
 */
export function readLimits(value: unknown): MemoryLimits {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const num = (x: unknown, d: number) => (typeof x === "number" && Number.isFinite(x) && x >= 0 ? x : d);
  return {
    memory: num(v.memory, 2200),
    user: num(v.user, 1375),
    memoryEnabled: v.memoryEnabled !== false,
    userEnabled: v.userEnabled !== false,
  };
}

interface Entry {
  draft: string;
  saved: string;
}

/**
 * The drafts of one visit to the panel. The first content that arrives for a kind sets both
 * its draft and its saved text; later reloads leave them alone, so a refetch never replaces
 * what the user is typing.
 */
export class DraftStore {
  active: MemoryKind = "memory";
  private entries: Partial<Record<MemoryKind, Entry>> = {};
  private listeners = new Set<() => void>();
  private version = 0;

  receive(kind: MemoryKind, content: string): void {
    if (this.entries[kind]) return;
    this.entries[kind] = { draft: content, saved: content };
    this.emit();
  }

  draft(kind: MemoryKind): string | undefined {
    return this.entries[kind]?.draft;
  }

  edit(kind: MemoryKind, text: string): void {
    const entry = this.entries[kind];
    if (!entry) return;
    entry.draft = text;
    this.emit();
  }

  /** The text that was just saved becomes the saved text (the draft may have moved on meanwhile). */
  markSaved(kind: MemoryKind, text: string): void {
    const entry = this.entries[kind];
    if (!entry) return;
    entry.saved = text;
    this.emit();
  }

  dirty(kind: MemoryKind): boolean {
    const entry = this.entries[kind];
    return entry !== undefined && entry.draft !== entry.saved;
  }

  anyDirty(): boolean {
    return this.dirty("memory") || this.dirty("user");
  }

  setActive(kind: MemoryKind): void {
    this.active = kind;
    this.emit();
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  snapshot = (): number => this.version;

  private emit(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
}

export type MeterLevel = "normal" | "warning" | "danger";

/**
 * Characters are UTF-16 code units, as Hermes counts them. Over the limit is danger; above 90 %
 * used warns, counted in whole percent (2000 of 2200 is 90 % and still normal). The meter shows
 * the room left: `left` is the share of the limit still free, empty once the text reaches it.
 */
export function meter(text: string, limit: number): { used: number; remaining: number; over: number; level: MeterLevel; left: number } {
  const used = text.length;
  const over = Math.max(0, used - limit);
  const remaining = Math.max(0, limit - used);
  const percent = limit > 0 ? Math.floor((used * 100) / limit) : 100;
  const level: MeterLevel = over > 0 ? "danger" : percent > 90 ? "warning" : "normal";
  return { used, remaining, over, level, left: limit > 0 ? remaining / limit : 0 };
}

// Home folders as the usual systems lay them out, for as long as the home folder itself is not known.
const HOME = /^(\/home\/[^/]+|\/Users\/[^/]+|\/root|[A-Za-z]:\\Users\\[^\\]+)(?=$|[\\/])/;

/** The home folder at the start of `dir` (a whole component) as "~"; the usual places while it is unknown. */
function tildeHome(dir: string, home: string | null | undefined): string {
  const h = home?.trim() ? home.replace(/[\\/]+$/, "") : "";
  if (!h) return dir.replace(HOME, "~");
  if (dir === h) return "~";
  if (dir.startsWith(h + "/") || dir.startsWith(h + "\\")) return "~" + dir.slice(h.length);
  return dir;
}

/** The shown path of a memory file: the configuration folder (home shortened to "~"), "memories" and the file. */
export function memoryFilePath(configDir: string | null | undefined, file: string, home?: string | null): string {
  const folder = configDir && configDir.trim() ? configDir : "~/.hermes";
  const dir = tildeHome(folder, home).replace(/[\\/]+$/, "");
  // The separator is the folder's own, even where the home folder shortened to "~" leaves none.
  const backslashes = folder.includes("\\") && !folder.includes("/");
  const sep = backslashes ? "\\" : "/";
  return [dir, "memories", file].join(sep);
}
