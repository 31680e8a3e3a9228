// Lists of apps and servers inside a sentence are joined as the page's language lists things:
// "Claude Code、Codex" in Chinese, "Claude Code, Codex" in English.
import type { ReactElement } from "react";
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { ImportResultDialog } from "./ImportResultDialog";
import { McpDeleteDialog } from "./McpDeleteDialog";
import { MCP_FILES_READ } from "./McpPage";
import { McpServerTable } from "./McpServerTable";
import type { McpServer } from "./logic";

async function html(lng: "en" | "zh", node: ReactElement) {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng, resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(<I18nextProvider i18n={inst}>{node}</I18nextProvider>);
}

const server = { id: "s", name: "s", server: { type: "stdio", command: "node" }, apps: { claude: true, codex: true } } as unknown as McpServer;
const noop = () => {};

const views: Record<string, () => ReactElement> = {
  "the delete confirmation": () => <McpDeleteDialog server={server} installed={{}} onCancel={noop} onConfirm={async () => {}} />,
  "a row's failed writes": () => (
    <McpServerTable all={[server]} shown={[server]} scope={{ rows: [server], kind: null } as never} columns={["claude", "codex"]}
      installed={{}} failures={{ "s/claude": { desired: true, error: "x" }, "s/codex": { desired: true, error: "y" } }} reasons={{}}
      stateOf={() => "unchecked"} busy={false} menu={null} onMenu={noop} onColumn={noop} onEdit={noop} onCell={noop} onRetryRow={noop}
      onCheck={noop} onCopy={noop} onOpenDocs={noop} onWholeRow={noop} onDelete={noop} />
  ),
};

describe("lists inside a sentence", () => {
  it.each([
    ["zh", "the delete confirmation", "以及 Claude Code、Codex 的配置文件"],
    ["en", "the delete confirmation", "config files of Claude Code, Codex."],
    ["zh", "a row's failed writes", "写入 Claude Code、Codex 失败"],
    ["en", "a row's failed writes", "Writing to Claude Code, Codex failed"],
  ] as const)("in %s, %s", async (lng, view, said) => {
    expect(await html(lng, views[view]())).toContain(said);
  });

  it("the servers an import added, in Chinese", async () => {
    const out = await html("zh", <ImportResultDialog result={{ added: ["fetch", "time"], error: null, partial: null, hadServers: false }}
      columns={["claude"]} filesRead={MCP_FILES_READ} onClose={noop} />);
    expect(out).toContain("已添加 2 个 MCP 服务器：fetch、time。");
  });
});
