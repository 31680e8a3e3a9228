// The keyed-entry forms' smaller words: in the page's language (placeholders, choice names and
// the labels a screen reader reads out), no hint that promises what the form then refuses, and
// no choice shown in place of the value the entry holds.
import { describe, expect, it } from "vitest";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import { emptyForm } from "../../lib/providers/form";
import { renderInEnglish, renderInLanguage } from "./renderInEnglish";
import NativeEntryForm from "./NativeEntryForm";
import HermesFields from "./HermesFields";
import OmoFields from "./OmoFields";
import OpenClawFields from "./OpenClawFields";
import PiFields from "./PiFields";

const common = { onChange: () => undefined, onCustomUrls: () => undefined };

describe("keyed-entry forms in Chinese", () => {
  it.each([
    ["an OMO slot and its custom key", <OmoFields key="omo" app="opencode" providerId="omo-1" {...common}
      values={{ ...emptyForm("opencode"), category: "omo", settingsConfig: JSON.stringify({ agents: { oracle: { model: "a/gpt", variant: "high" } } }) }} />,
      ['placeholder="键名"', 'aria-label="oracle 的模型"', 'aria-label="oracle 的变体"'], ['placeholder="key"', "oracle model", "oracle variant"]],
    ["Oh My Pi's discovery off", <PiFields key="omp" app="omp" {...common}
      values={{ ...emptyForm("omp"), settingsConfig: JSON.stringify({ baseUrl: "", api: "openai-completions", models: [] }) }} />,
      ['>关闭</option>'], ['>off</option>']],
    ["an OpenClaw model's prices", <OpenClawFields key="openclaw" app="openclaw" {...common}
      values={{ ...emptyForm("openclaw"), settingsConfig: JSON.stringify({ baseUrl: "", apiKey: "", api: "openai-completions", models: [{ id: "m", name: "m", input: ["text"] }] }) }} />,
      ['placeholder="输入"', 'placeholder="输出"', 'placeholder="缓存读取"', 'placeholder="缓存写入"'],
      ['placeholder="input"', 'placeholder="cacheRead"', 'placeholder="cacheWrite"']],
  ])("%s", async (_name, node, present, absent) => {
    const html = await renderInLanguage(node, "zh", zh);
    for (const p of present) expect(html).toContain(p);
    for (const a of absent) expect(html).not.toContain(a);
  });
});

describe("the shared DeepSeek Harness and MiniMax Code form", () => {
  it.each(["dsh", "mcode"] as const)("%s: the headers do not promise to stand in for the key the form requires", async (app) => {
    const html = await renderInEnglish(<NativeEntryForm app={app} {...common} values={{ ...emptyForm(app) }} />);
    expect(html).toContain(en.opencode.headers);
    expect(html).not.toContain(en.opencode.headersHint);
  });
});

describe("the OpenClaw protocol and Hermes mode selects", () => {
  it.each([
    ["OpenClaw", <OpenClawFields key="c" app="openclaw" {...common}
      values={{ ...emptyForm("openclaw"), settingsConfig: JSON.stringify({ baseUrl: "", apiKey: "", api: "ollama-native", models: [] }) }} />,
    "ollama-native", "openai-completions"],
    ["Hermes", <HermesFields key="h" app="hermes" {...common}
      values={{ ...emptyForm("hermes"), settingsConfig: JSON.stringify({ base_url: "", api_key: "", api_mode: "gemini_native" }) }} />,
    "gemini_native", "chat_completions"],
  ])("%s shows a value outside its list as it is, selected", async (_name, node, value, first) => {
    const html = await renderInEnglish(node);
    expect(html).toContain(`<option value="${value}" selected="">${value}</option>`);
    expect(html).not.toContain(`<option value="${first}" selected="">`);
  });
});
