import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import { defaultGrokConfig, grokConfigProblem, grokProblemText, readGrokField, setGrokField } from "./grokConfig";

const grokConfigError = (text: string) => grokConfigProblem(text)?.english ?? null;

const filled = (extra = "") => `[models]
default = "g"

[model.g]
model = "grok-x"
base_url = "https://x"
name = "X"
api_backend = "responses"
api_key = "k"
${extra}`;

describe("grok build configuration text", () => {
  it.each([
    ["", "config.toml must not be empty"],
    ['[models]\ndefault = "nope"\n', "Missing [models] default model table"],
    [filled().replace('name = "X"', 'name = " "'), "Missing name"],
    [filled().replace('api_key = "k"', ""), "Missing api_key or env_key"],
    [filled().replace('api_key = "k"', 'env_key = "XAI_KEY"'), null],
    [filled("context_window = 0"), "context_window must be a positive integer"],
    [filled("context_window = 1000"), null],
    [filled("context_window = 500000.0"), "context_window must be a positive integer"],
    [filled("context_window = 5e5"), "context_window must be a positive integer"],
    [filled('context_window = "500000"'), "context_window must be a positive integer"],
  ])("%j", (text, error) => {
    expect(grokConfigError(text)).toBe(error);
  });

  it("reports a parse error and starts new providers from an incomplete template", () => {
    expect(grokConfigError("[models")).toEqual(expect.any(String));
    expect(grokConfigError(defaultGrokConfig())).toBe("Missing base_url");
  });

  it("each problem reads in the interface's language, the parser's own message kept as it is", async () => {
    await i18next.init({ lng: "zh", fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } },
      interpolation: { escapeValue: false } });
    const cases: [string, string][] = [
      ["", "config.toml 不能为空"],
      ['[models]\ndefault = "nope"\n', "缺少 [models] 的 default 所指的模型表"],
      [filled().replace('name = "X"', 'name = " "'), "缺少 name"],
      [filled().replace('api_key = "k"', ""), "缺少 api_key 或 env_key"],
      [filled("context_window = 0"), "context_window 必须是正整数"],
    ];
    for (const [text, shown] of cases) expect(grokProblemText(grokConfigProblem(text)!)).toBe(shown);
    const parse = grokConfigProblem("[models")!;
    expect(grokProblemText(parse)).toBe(parse.english);
    await i18next.changeLanguage("en");
    expect(grokProblemText(grokConfigProblem("")!)).toBe("config.toml must not be empty");
  });

  it("fields edit the default model's table in place; an empty key is removed", () => {
    const text = setGrokField(filled(), "base_url", " https://y ");
    expect(text).toBe(filled().replace("https://x", "https://y"));
    expect(readGrokField(text, "base_url")).toBe("https://y");
    expect(setGrokField(text, "api_key", "")).not.toContain("api_key");
  });
});
