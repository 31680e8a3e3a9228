// Pi's own prompt files beside the library: the two system prompt files and the slash-command
// templates. What the page decides about them without asking the service: the template name
// rule (the service refuses the same names), the front matter a template's notes live in, and
// the search and preview of the template list.
import { utf8Bytes } from "./logic";

export type PiPromptFileKind = "system_append" | "system_override";

/** A system prompt file as the service reads it; `revision` is "missing" while it does not exist. */
export interface PiPromptFileState { exists: boolean; revision: string; content: string }

export interface PiPromptTemplate { slug: string; content: string; revision: string }

export const PI_PROMPT_FILES: readonly { kind: PiPromptFileKind; file: string; recommended: boolean }[] = [
  { kind: "system_append", file: "APPEND_SYSTEM.md", recommended: true },
  { kind: "system_override", file: "SYSTEM.md", recommended: false },
];

/** What a system prompt file's row says about it. */
export function promptFileState(state: PiPromptFileState): "configured" | "empty" | "absent" {
  if (!state.exists) return "absent";
  return state.content.trim() === "" ? "empty" : "configured";
}

// A name is one slash-command token that can only ever name a file directly inside `prompts`.
// eslint-disable-next-line no-control-regex -- control characters are what this refuses
const FORBIDDEN = /[\u0000-\u001f\u007f-\u009f<>:"/\\|?*]|\s/u;
const DEVICE = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;

/** Why a template name is refused (a text key), or null; `taken` holds the other templates' names. */
export function templateSlugError(slug: string, taken: readonly string[]): string | null {
  const s = slug.trim();
  if (s === "") return "pi.prompts.templateSlugRequired";
  if (utf8Bytes(s) > 128 || s.startsWith(".") || s.endsWith(".") || FORBIDDEN.test(s) || DEVICE.test(s)) {
    return "pi.prompts.templateSlugInvalid";
  }
  return taken.includes(s) ? "pi.prompts.templateSlugExists" : null;
}

interface Entry { key: string; value: string; from: number; to: number }
interface FrontMatter { lines: string[]; close: number; entries: Entry[]; eol: string }

const KEY_LINE = /^([A-Za-z0-9_-]+):(.*)$/;
const bare = (line: string) => line.replace(/\r$/, "");

function scalar(raw: string): string {
  if (raw.startsWith("\"")) {
    try {
      const parsed: unknown = JSON.parse(raw);
      if (typeof parsed === "string") return parsed;
    } catch {
      // not a JSON string: the text as it stands
    }
    return raw;
  }
  if (raw.length >= 2 && raw.startsWith("'") && raw.endsWith("'")) return raw.slice(1, -1).replace(/''/g, "'");
  return raw;
}

/** The front matter: a first line "---" closed by a later "---"; none without both. */
function frontMatter(content: string): FrontMatter | null {
  const eol = content.includes("\r\n") ? "\r\n" : "\n";
  const lines = content.split("\n");
  if (bare(lines[0] ?? "") !== "---") return null;
  const close = lines.findIndex((l, i) => i > 0 && bare(l) === "---");
  if (close < 0) return null;
  const entries: Entry[] = [];
  for (let i = 1; i < close; i++) {
    const m = KEY_LINE.exec(bare(lines[i]));
    if (!m) continue;
    const rest = m[2].trim();
    if (rest === "|" || rest === ">" || rest === "") {
      // A block: the following indented or blank lines.
      let j = i + 1;
      while (j < close && (bare(lines[j]).trim() === "" || /^\s/.test(lines[j]))) j++;
      const body = lines.slice(i + 1, j).map((l) => bare(l).trim());
      const value = rest === "|" ? body.join("\n").trim() : body.filter(Boolean).join(" ");
      entries.push({ key: m[1], value, from: i, to: j });
      i = j - 1;
    } else {
      entries.push({ key: m[1], value: scalar(rest), from: i, to: i + 1 });
    }
  }
  return { lines, close, entries, eol };
}

/** The value of a front matter key, or "". */
export function frontMatterValue(content: string, key: string): string {
  return frontMatter(content)?.entries.find((e) => e.key === key)?.value ?? "";
}

/**
 * The content with its notes put in place: every `description` entry of the front matter
 * removed, and a non-blank `description` written first, JSON-quoted (a front matter made when
 * there is none); a front matter left empty goes.
 */
export function withDescription(content: string, description: string): string {
  const text = description.trim();
  const line = text ? `description: ${JSON.stringify(text)}` : null;
  const fm = frontMatter(content);
  if (!fm) return line ? `---\n${line}\n---\n${content}` : content;
  const kept: string[] = [];
  for (let i = 1; i < fm.close; i++) {
    const entry = fm.entries.find((e) => e.key === "description" && i >= e.from && i < e.to);
    if (!entry) kept.push(fm.lines[i]);
  }
  const inner = line ? [line + (fm.eol === "\r\n" ? "\r" : ""), ...kept] : kept;
  const rest = fm.lines.slice(fm.close + 1);
  if (inner.every((l) => bare(l).trim() === "")) return rest.join("\n");
  return [fm.lines[0], ...inner, fm.lines[fm.close], ...rest].join("\n");
}

/** The notes as the list shows them: white space collapsed, at most 140 characters. */
export function descriptionPreview(description: string): string {
  const text = description.replace(/\s+/g, " ").trim();
  const chars = [...text];
  return chars.length > 140 ? `${chars.slice(0, 139).join("")}…` : text;
}

/** Whether a template matches the search: its name, notes, argument hint or text. */
export function templateMatches(template: PiPromptTemplate, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const fields = [template.slug, frontMatterValue(template.content, "description"),
    frontMatterValue(template.content, "argument-hint"), template.content];
  return fields.some((f) => f.toLowerCase().includes(q));
}

/** Where a template's file lies, inside Pi's agent folder. */
export const templatePath = (slug: string) => `prompts/${slug.trim()}.md`;
