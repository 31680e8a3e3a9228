// What the delete confirmation and the editor's note say about apps that are not set up here.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import ru from "../i18n/locales/ru";
import { McpDeleteDialog } from "./McpDeleteDialog";
import type { McpServer } from "./logic";

async function translator(lng: "en" | "ru") {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng, resources: { en: { translation: en }, ru: { translation: ru } }, interpolation: { escapeValue: false } });
  return inst;
}

describe("apps that are not set up here", () => {
  it("the delete confirmation names only the apps whose files hold the server", async () => {
    const server = { id: "s", name: "s", server: { type: "stdio", command: "node" }, apps: { claude: true, grokbuild: true, dsh: true } } as unknown as McpServer;
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={await translator("en")}>
        <McpDeleteDialog server={server} installed={{ grokbuild: false, dsh: false }} onCancel={() => {}} onConfirm={async () => {}} />
      </I18nextProvider>,
    );
    expect(html).toContain("from the config files of Claude Code.");
    expect(html).not.toContain("Grok Build");
    expect(html).not.toContain("DeepSeek Harness");
  });

  it.each([
    ["en", 1, "Grok Build is not installed here, so nothing is written to it; the switch is kept."],
    ["en", 2, "Grok Build, DeepSeek Harness are not installed here, so nothing is written to them; the switches are kept."],
    ["ru", 2, "Grok Build, DeepSeek Harness не установлены на этом компьютере, поэтому в них ничего не записывается"],
  ] as const)("the editor's note in %s for %i apps", async (lng, count, said) => {
    const t = (await translator(lng)).t;
    const apps = ["Grok Build", "DeepSeek Harness"].slice(0, count).join(", ");
    expect(t("mcp.editor.notInstalledTicked", { apps, count })).toContain(said);
  });
});
