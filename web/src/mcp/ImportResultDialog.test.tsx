// What the import result lists of the files it read.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { ImportResultDialog } from "./ImportResultDialog";
import { MCP_FILES_READ } from "./McpPage";
import { MCP_APPS } from "./logic";

describe("the files an import read", () => {
  it("are listed for the shown apps, in the files' order rather than the columns'", async () => {
    const i18n = i18next.createInstance();
    await i18n.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={i18n}>
        <ImportResultDialog result={{ added: [], error: null, partial: null, hadServers: false }}
          columns={MCP_APPS.filter((a) => a !== "hermes")} filesRead={MCP_FILES_READ} onClose={() => {}} />
      </I18nextProvider>,
    );
    const paths = [...html.matchAll(/<code>([^<]*)<\/code>/g)].map((m) => m[1].replace(/&lt;/g, "<").replace(/&gt;/g, ">"));
    expect(paths).toEqual([
      "~/.claude.json", "~/.codex/config.toml", "~/.gemini/settings.json", "~/.grok/config.toml", "~/.config/opencode/opencode.json",
      "~/.pi/agent/mcp.json", "~/.gemini/config/mcp_config.json", "~/.dsh/profiles/<profile>/varivi.patch.yml", "~/.kimi-code/mcp.json",
      "~/.copilot/mcp-config.json", "~/.minimax/mcp.json", "~/.omp/agent/mcp.json",
    ]);
    expect(html).toContain("Claude Code: <code>~/.claude.json</code> (top-level mcpServers)");
  });
});
