// A small Markdown highlighter for the code editor: headings, quotes, list markers, fenced
// and inline code, emphasis, links and front matter. It colours only; the texts it shows are
// the users' own instruction files and are saved exactly as typed.
import { StreamLanguage } from "@codemirror/language";

interface State {
  /** The fence that opened the code block we are in ("```" or "~~~"), or null. */
  fence: string | null;
  /** Inside a front matter block at the very top of the text. */
  frontMatter: boolean;
  line: number;
}

export const markdownLanguage = StreamLanguage.define<State>({
  name: "markdown",
  startState: () => ({ fence: null, frontMatter: false, line: 0 }),
  token(stream, state) {
    if (stream.sol()) {
      state.line++;
      const rest = stream.string;
      if (state.line === 1 && /^---\s*$/.test(rest)) {
        state.frontMatter = true;
        stream.skipToEnd();
        return "meta";
      }
      if (state.frontMatter) {
        if (/^---\s*$/.test(rest)) state.frontMatter = false;
        stream.skipToEnd();
        return "meta";
      }
      const fence = /^\s*(```|~~~)/.exec(rest);
      if (fence) {
        state.fence = state.fence === null ? fence[1] : state.fence === fence[1] ? null : state.fence;
        stream.skipToEnd();
        return "monospace";
      }
      if (state.fence !== null) {
        stream.skipToEnd();
        return "monospace";
      }
      if (stream.match(/^#{1,6}\s.*$/)) return "heading";
      if (stream.match(/^\s*>.*$/)) return "quote";
      if (stream.match(/^\s*([-*+]|\d+[.)])\s/)) return "list";
    }
    if (state.fence !== null) {
      stream.skipToEnd();
      return "monospace";
    }
    if (stream.match(/^`[^`]*`/)) return "monospace";
    if (stream.match(/^(\*\*|__)(?=\S)[^*_]*?\S\1/)) return "strong";
    if (stream.match(/^(\*|_)(?=\S)[^*_]*?\S\1/)) return "emphasis";
    if (stream.match(/^\[[^\]]*\]\([^)]*\)/)) return "link";
    stream.next();
    // Plain text runs up to the next character that could start a mark.
    while (!stream.eol() && !/[`*_[]/.test(stream.peek() ?? "")) stream.next();
    return null;
  },
});
