import { describe, expect, it } from "vitest";
import { localizeError, splitBilingual } from "./errorLocale";

const t = (key: string, params?: Record<string, string>) => (params && Object.keys(params).length ? `${key} ${JSON.stringify(params)}` : key);

describe("application errors in the interface language", () => {
  const notSupported = "当前平台不支持folder picker (folder picker is not supported on this platform)";
  const requestFailed = "请求失败: HTTP 502 (upstream) (Request failed: HTTP 502 (upstream))";
  it.each([
    ["a bilingual text in English", notSupported, "en", "folder picker is not supported on this platform"],
    ["a bilingual text in Chinese", notSupported, "zh", "当前平台不支持folder picker"],
    ["a bilingual text in Traditional Chinese", notSupported, "zh-TW", "当前平台不支持folder picker"],
    ["a bilingual text with brackets inside, once", requestFailed, "ru", "Request failed: HTTP 502 (upstream)"],
    ["a Chinese-only text with a key", "无法删除当前正在使用的供应商", "en", "errors.deleteCurrentProvider"],
    ["a Chinese-only text kept in Chinese", "无法删除当前正在使用的供应商", "zh", "无法删除当前正在使用的供应商"],
    ["a Chinese prefix before a bilingual cause", `弹出目录选择器失败: ${notSupported}`, "en",
      "folder picker is not supported on this platform"],
    ["a plain English text", "connection refused (os error 111)", "en", "connection refused (os error 111)"],
    ["Kimi's default model", "Cannot remove k2. Select another default model in Kimi Code.", "en", "kimi.error.defaultModelInUse"],
    ["Kimi's secondary model", "Update the secondary model selection in Kimi Code first", "zh", "kimi.error.secondaryModelInUse"],
    ["Pi's write conflict", "models.json changed since it was read", "en", "pi.provider.writeConflict"],
    ["a Pi duplicate", "Pi provider relay already exists", "en", "pi.form.providerKeyDuplicate"],
    ["an omp error key", "failed: omp.errors.discoveryFailed", "en", "omp.errors.discoveryFailed"],
    ["a Pi MCP name", "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：my.server", "en", 'mcp.error.piInvalidName {"id":"my.server"}'],
    ["an empty MCP id", "MCP 服务器 ID 不能为空", "ja", "mcp.error.idRequired"],
  ])("%s", (_name, text, lang, shown) => {
    expect(localizeError(text, lang, t)).toBe(shown);
  });

  it("does not split texts that are not a Chinese and English pair", () => {
    expect(splitBilingual("Request failed (timeout)")).toBeNull();
    expect(splitBilingual("请求失败 (超时)")).toBeNull();
    expect(splitBilingual("连接失败 (os error 111")).toBeNull();
  });
});
