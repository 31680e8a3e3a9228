// What the add sheet offers before anything is typed: the template chips in the page's language.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { McpEditor } from "./McpEditor";

async function render(lng: "en" | "zh") {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng, resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <I18nextProvider i18n={inst}>
      <McpEditor open editing={null} servers={[]} columns={["claude"]} onClose={() => {}} onSave={async () => null} onSaveBatch={async () => ({})} />
    </I18nextProvider>,
  );
}

const chip = (html: string, id: string) => new RegExp(`data-testid="mcp-template-${id}"[^>]*>([^<]*)<`).exec(html)?.[1];

describe("template chips", () => {
  it.each([
    ["en", "fetch", "Fetch"], ["en", "sequential-thinking", "Sequential thinking"], ["en", "context7", "Context7"],
    ["zh", "time", "时间"], ["zh", "memory", "记忆"],
  ] as const)("in %s the %s chip reads %s", async (lng, id, label) => {
    expect(chip(await render(lng), id)).toBe(label);
  });
});

describe("description and links", () => {
  it("lists display name, description, tags, homepage and docs in that order", async () => {
    const html = await render("en");
    const order = [...html.matchAll(/data-testid="mcp-meta-(\w+)"/g)].map((m) => m[1]);
    expect(order).toEqual(["displayName", "description", "tags", "homepage", "docs"]);
  });
});
