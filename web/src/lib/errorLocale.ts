// Error texts from the application in the language of the interface. The application writes
// some errors in both languages ("中文 (English)"), some in Chinese only, and a few families
// (Pi, Kimi Code, MCP) in texts the page has its own translated keys for.

export type Translate = (key: string, params?: Record<string, string>) => string;

const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;

interface Rule {
  test: (text: string) => Record<string, string> | null;
  key: string;
}

const contains = (...parts: string[]) => (text: string) => (parts.every((p) => text.includes(p)) ? {} : null);
const containsAny = (...parts: string[]) => (text: string) => (parts.some((p) => text.includes(p)) ? {} : null);

// The client families whose errors have keys of their own, matched in this order.
const FAMILY_RULES: Rule[] = [
  { key: "pi.provider.writeConflict", test: containsAny("models.json changed", "changed outside Tandro", "no longer present in models.json", "another value now owns the key") },
  { key: "pi.form.providerKeyDuplicate", test: contains("Pi provider", "already exists") },
  { key: "kimi.error.defaultModelInUse", test: contains("Select another default model in Kimi Code") },
  { key: "kimi.error.secondaryModelInUse", test: contains("Update the secondary model selection in Kimi Code") },
  { key: "mcp.error.piSseUnsupported", test: contains("Pi 不支持 SSE") },
  {
    key: "mcp.error.piInvalidName",
    test: (text) => {
      const m = /Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：\s*(\S+)/.exec(text);
      return m ? { id: m[1] } : null;
    },
  },
  {
    key: "mcp.error.piNameConflict",
    test: (text) => {
      const m = /Pi 的 MCP 服务器名\s*(\S+)\s*与\s*(\S+)\s*冲突/.exec(text) ??
        /Pi 把只差 - 和 _ 的服务器名视为同一个：\s*(\S+)\s*与已有的\s*(\S+)\s*冲突/.exec(text);
      return m ? { id: m[1], other: m[2] } : null;
    },
  },
  { key: "mcp.error.idRequired", test: contains("MCP 服务器 ID 不能为空") },
  { key: "mcp.error.commandRequired", test: containsAny("缺少 command", "missing command", "requires a command") },
  { key: "mcp.wizard.urlRequired", test: containsAny("缺少 url", "missing url", "requires a url") },
  { key: "mcp.error.tomlInvalid", test: containsAny("TOML 解析失败", "TOML 解析错误", "invalid TOML", "TOML parse error") },
  { key: "mcp.error.jsonInvalid", test: containsAny("JSON 解析失败", "invalid JSON", "MCP 服务器定义必须是", "MCP 服务器连接定义必须为") },
];

// Texts the application gives in Chinese only: whole ones with a key of their own, and prefixes
// naming what failed before a cause (the view's own text already says what failed, so only the
// cause is kept).
const CHINESE_WHOLE: Record<string, string> = {
  "无法删除当前正在使用的供应商": "errors.deleteCurrentProvider",
};
const CHINESE_PREFIXES = ["弹出目录选择器失败: ", "弹出目录选择器失败："];

const isChinese = (lang: string) => lang === "zh" || lang.startsWith("zh-") || lang.startsWith("zh");

/**
 * Splits "中文 (English)" into its two halves; null when the text is not one such pair. The
 * English half is the last bracketed part, with its own brackets balanced, starting with a
 * Latin letter and holding no Han character, after a Chinese half.
 */
export function splitBilingual(text: string): { zh: string; en: string } | null {
  if (!text.endsWith(")")) return null;
  for (let i = text.indexOf(" ("); i >= 0; i = text.indexOf(" (", i + 1)) {
    const zh = text.slice(0, i);
    const en = text.slice(i + 2, -1);
    if (!HAN.test(zh) || HAN.test(en) || !/^[A-Za-z]/.test(en)) continue;
    let depth = 0;
    let balanced = true;
    for (const c of en) {
      if (c === "(") depth++;
      else if (c === ")" && --depth < 0) {
        balanced = false;
        break;
      }
    }
    if (balanced && depth === 0) return { zh, en };
  }
  return null;
}

/** The text of an application error as the interface in `lang` shows it. */
export function localizeError(text: string, lang: string, t: Translate): string {
  const trimmed = text.trim();
  if (!trimmed) return text;
  for (const rule of FAMILY_RULES) {
    const params = rule.test(trimmed);
    if (params) return t(rule.key, params);
  }
  const omp = /\bomp\.errors\.[A-Za-z0-9_]+/.exec(trimmed);
  if (omp) return t(omp[0]);
  if (!isChinese(lang)) {
    const whole = CHINESE_WHOLE[trimmed];
    if (whole) return t(whole);
    for (const prefix of CHINESE_PREFIXES) {
      if (trimmed.startsWith(prefix)) return localizeError(trimmed.slice(prefix.length), lang, t);
    }
  }
  const pair = splitBilingual(trimmed);
  if (pair) return isChinese(lang) ? pair.zh : pair.en;
  return text;
}
