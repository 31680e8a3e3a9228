// A small TOML highlighter for the code editor: comments, table headers, keys, strings
// (basic, literal and multi-line), numbers, dates and booleans. It colours; the checks of
// the text are the forms' own.
import { StreamLanguage, type StringStream } from "@codemirror/language";

interface State {
  /** The closing quotes of a multi-line string still open, or null. */
  inString: '"""' | "'''" | null;
  /** Whether the line so far is only a key (before its "="). */
  expectKey: boolean;
}

function multiLine(stream: StringStream, state: State): string {
  const close = state.inString!;
  while (!stream.eol()) {
    if (close === '"""' && stream.match("\\", true)) {
      stream.next();
      continue;
    }
    if (stream.match(close)) {
      state.inString = null;
      return "string";
    }
    stream.next();
  }
  return "string";
}

export const tomlLanguage = StreamLanguage.define<State>({
  name: "toml",
  startState: () => ({ inString: null, expectKey: true }),
  token(stream, state) {
    if (state.inString) return multiLine(stream, state);
    if (stream.sol()) state.expectKey = true;
    if (stream.eatSpace()) return null;
    if (stream.peek() === "#") {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.sol() || state.expectKey) {
      if (stream.match(/^\[\[?[^\]\n]*\]\]?/)) return "heading";
    }
    for (const quotes of ['"""', "'''"] as const) {
      if (stream.match(quotes)) {
        state.inString = quotes;
        return multiLine(stream, state);
      }
    }
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/) || stream.match(/^'[^']*'?/)) return state.expectKey ? "property" : "string";
    if (stream.eat("=")) {
      state.expectKey = false;
      return "operator";
    }
    if (state.expectKey && stream.match(/^[A-Za-z0-9_.-]+/)) return "property";
    if (stream.match(/^(true|false)\b/)) return "bool";
    if (stream.match(/^\d{4}-\d{2}-\d{2}([Tt ][\d:.]+([Zz]|[+-]\d{2}:\d{2})?)?/)) return "number";
    if (stream.match(/^[+-]?(0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+|inf|nan|\d[\d_]*(\.[\d_]+)?([eE][+-]?\d+)?)/)) return "number";
    stream.next();
    return null;
  },
  languageData: { commentTokens: { line: "#" } },
});
