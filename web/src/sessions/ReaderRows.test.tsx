// A long prompt or reply is cut, but a row the search matched starts whole: the match beyond
// the cut must be on screen when find scrolls to it.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ReaderRow, type RowEnv } from "./ReaderRows";
import { buildRows } from "./rows";
import { searchTranscript } from "./search";
import { styleFor } from "./styles";
import { buildTurns } from "./transcript";
import { displayCurrency } from "./readerLogic";

const long = `${"a".repeat(2000)} needle ${"b".repeat(2000)}`;
const turns = buildTurns([
  { role: "user", blocks: [{ type: "text", text: long }] },
  { role: "assistant", blocks: [{ type: "text", text: long }] },
], "claude");
const env: RowEnv = {
  appId: "claude", sourcePath: "/s.jsonl", highlight: "", style: styleFor("claude"), appName: "Claude Code", locale: "en-US",
  currency: displayCurrency(undefined), messages: [], firstAssistantRow: new Set(), filter: "all", flashKey: null, currentKey: null,
  toggleTurn: () => {}, toggleStep: () => {}, copyTurn: () => {},
};
const t = (k: string) => k;

function shown(search: ReturnType<typeof searchTranscript> | undefined) {
  const rows = buildRows(turns, { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, search, showInjected: false });
  return ["question", "final"].map((type) => renderToStaticMarkup(<ReaderRow row={rows.find((r) => r.type === type)!} env={env} />));
}

describe("folded prompts and replies", () => {
  it("are cut without a match and whole when the search matched them", () => {
    for (const html of shown(undefined)) {
      expect(html).not.toContain("needle");
      expect(html).toContain("sessionManager.reader.showFull");
    }
    for (const html of shown(searchTranscript(turns, "needle", "claude", t as never))) {
      expect(html).toContain("needle");
      expect(html).toContain("common.collapse");
    }
  });
});
