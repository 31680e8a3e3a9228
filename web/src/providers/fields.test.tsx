// A form field's required mark and error line, as the page renders them.
import { beforeAll, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import zh from "../i18n/locales/zh";
import { ApiKeyInput, Field, TextField } from "./fields";
import { Row } from "../components/ui";

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ lng: "zh", resources: { zh: { translation: zh } }, interpolation: { escapeValue: false } });
});

describe("a form field", () => {
  it("says a required field in words to a screen reader, the asterisk only to the eye", () => {
    const markup = renderToStaticMarkup(<Field label="名称" required><input /></Field>);
    expect(markup).toContain('<span aria-hidden="true" class="text-danger-text"> *</span>');
    expect(markup).toContain('<span class="sr-only"> 必填</span>');
    expect(renderToStaticMarkup(<Field label="名称"><input /></Field>)).not.toContain("*");
  });

  it("shows its error with a warning icon in an alert", () => {
    const markup = renderToStaticMarkup(<Field label="名称" error="不能为空"><input /></Field>);
    const alert = markup.slice(markup.indexOf('role="alert"'));
    expect(alert).toMatch(/^role="alert"[^>]*><svg[\s\S]*<\/svg><span>不能为空<\/span><\/div>/);
  });

  it.each([
    ["💡 填写完整地址", "填写完整地址"],
    ["💡\n第二行", "\n第二行"],
    ["提示 💡 在中间", "提示 💡 在中间"],
  ])("shows the hint %j as a caption without the bulb and its one blank, under a form field or a settings row", (hint, shown) => {
    const markup = renderToStaticMarkup(<Field label="地址" hint={hint}><input /></Field>);
    expect(/<div class="mt-1 text-caption text-fg-3">([\s\S]*?)<\/div>/.exec(markup)?.[1]).toBe(shown);
    const row = renderToStaticMarkup(<Row label="地址" hint={hint}><input /></Row>);
    expect(/<div class="text-caption text-fg-3">([\s\S]*?)<\/div>/.exec(row)?.[1]).toBe(shown);
  });

  it.each([
    ["a text field", () => <TextField label="地址" value="" onChange={() => undefined} />],
    ["a key field", () => <ApiKeyInput label="密钥" value="" onChange={() => undefined} official={false} required />],
  ])("%s is typed as it is, without completion, correction, capitals or spell check", (_what, field) => {
    const input = /<input[^>]*>/.exec(renderToStaticMarkup(field()))?.[0] ?? "";
    for (const attr of ['autoComplete="off"', 'autoCorrect="off"', 'autoCapitalize="off"', 'spellcheck="false"']) {
      expect(input.toLowerCase()).toContain(attr.toLowerCase());
    }
  });
});
