import { describe, expect, it } from "vitest";
import { MASK, maskSecrets, secretsIn } from "./secrets";

describe("keys inside configuration texts", () => {
  it.each([
    ["Claude settings", JSON.stringify({ env: { ANTHROPIC_BASE_URL: "https://r", ANTHROPIC_AUTH_TOKEN: "ck-1" } }), ["ck-1"]],
    ["Codex auth.json", JSON.stringify({ OPENAI_API_KEY: "sk-2", tokens: null }), ["sk-2"]],
    ["Codex config.toml", 'model = "m"\n[model_providers.x]\nexperimental_bearer_token = "tk-3" # mine\n', ["tk-3"]],
    ["Gemini .env", "GOOGLE_GEMINI_BASE_URL=https://g\nGEMINI_API_KEY=gk-4\nGEMINI_MODEL=x\n", ["gk-4"]],
    ["an empty key", JSON.stringify({ env: { ANTHROPIC_AUTH_TOKEN: "" } }), []],
    ["no keys at all", JSON.stringify({ model: "m", permissions: { allow: ["Bash"] } }), []],
  ])("%s", (_name, text, secrets) => {
    expect(secretsIn(text)).toEqual(secrets);
  });

  it("masks every occurrence and leaves the rest of the text as it was", () => {
    const text = '{\n  "OPENAI_API_KEY": "sk-abc",\n  "note": "sk-abc again"\n}';
    const masked = maskSecrets(text, secretsIn(text));
    expect(masked).toBe(`{\n  "OPENAI_API_KEY": "${MASK}",\n  "note": "${MASK} again"\n}`);
    expect(masked).not.toContain("sk-abc");
  });
});
