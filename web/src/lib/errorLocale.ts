// Error texts from the application in the language of the interface. The application writes
// some errors in both languages ("中文 (English)"), some in Chinese only, and a few families
// (Pi, Kimi Code, MCP, import links) in texts the page has its own translated keys for.

export type Translate = (key: string, params?: Record<string, string>) => string;

const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;

interface Rule {
  test: (text: string) => Record<string, string> | null;
  key: string;
}

const contains = (...parts: string[]) => (text: string) => (parts.every((p) => text.includes(p)) ? {} : null);
const containsAny = (...parts: string[]) => (text: string) => (parts.some((p) => text.includes(p)) ? {} : null);

/** A rule whose pattern's groups fill the named parameters. */
function linkRule(key: string, pattern: RegExp, names: string[]): Rule {
  return {
    key,
    test: (text) => {
      const m = pattern.exec(text);
      return m ? Object.fromEntries(names.map((n, i) => [n, m[i + 1] ?? ""])) : null;
    },
  };
}

// The client families whose errors have keys of their own, matched in this order.
const FAMILY_RULES: Rule[] = [
  // A full disk, wherever it stopped a write: the application marks the system's error with a
  // key (the system's words differ by platform and language); the database says it itself.
  { key: "appErrors.diskFull", test: (text) => (/\bio\.disk_full\b|database or disk is full/.test(text) ? {} : null) },
  // The system clipboard refused the program's copy (the page's own copy failed too).
  { key: "common.copyFailed", test: containsAny("写入系统剪贴板失败", "剪贴板任务执行失败") },
  // A stored sign-in whose token the vendor no longer takes (Codex, xAI, GitHub).
  { key: "appErrors.signInExpired", test: containsAny("Refresh Token 失效或已过期", "GitHub 令牌无效或已过期") },
  // A Pi prompt file, a template or AGENTS.md another program changed since the editor read it,
  // and an Oh My Pi MCP entry changed by hand: not the models.json conflict the wider rule
  // below would call them.
  { key: "pi.prompts.changedOutside",
    test: containsAny("Pi prompt file changed outside Tandro", "Pi prompt template changed outside Tandro", "Pi AGENTS.md changed outside Tandro") },
  { key: "omp.errors.externalChange", test: contains("Oh My Pi MCP", "changed outside Tandro") },
  { key: "pi.provider.writeConflict", test: containsAny("models.json changed", "changed outside Tandro", "no longer present in models.json", "another value now owns the key") },
  { key: "pi.form.providerKeyDuplicate", test: contains("Pi provider", "already exists") },
  { key: "opencode.providerKeyRequired", test: contains("Provider key is required for") },
  { key: "kimi.error.defaultModelInUse", test: contains("Select another default model in Kimi Code") },
  { key: "kimi.error.secondaryModelInUse", test: contains("Update the secondary model selection in Kimi Code") },
  { key: "mcp.error.piSseUnsupported", test: contains("Pi 不支持 SSE") },
  {
    key: "mcp.error.piInvalidName",
    test: (text) => {
      // The refused name is the rest of the line: it may hold the very characters (a space
      // among them) that made it refused, or be empty.
      const m = /Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：\s*(.*?)\s*$/.exec(text);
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
  // A server definition that does not parse. The same parser words come from other readers too
  // (a usage script's result, a provider's common config): only an MCP error is a definition's.
  { key: "mcp.error.tomlInvalid", test: (text) => (text.includes("MCP") ? containsAny("TOML 解析失败", "TOML 解析错误", "invalid TOML", "TOML parse error")(text) : null) },
  { key: "mcp.error.jsonInvalid", test: (text) => (text.includes("MCP") ? containsAny("JSON 解析失败", "invalid JSON")(text) : null) },
  // A server definition of the wrong shape, in the words each client's writer uses.
  { key: "mcp.error.jsonInvalid", test: containsAny("MCP 服务器定义必须是", "MCP 服务器定义必须为", "MCP 服务器连接定义必须为",
    "MCP spec must be a JSON object") },
  // A server entry of a client's file that is no object, or whose "server" member is none.
  { key: "mcp.error.jsonInvalid", test: (text) => (/MCP 服务器 '.*' (?:server 字段)?不是对象/.test(text) ? {} : null) },
  // The import link's other refusals: the parser names a parameter or the value it could not
  // take, in English; the page says which and why in its own words.
  linkRule("deeplink.error.missing", /Missing '(\w+)' (?:parameter|field)/, ["param"]),
  linkRule("deeplink.error.unknownApp", /Invalid provider app type: '([^']*)'/, ["app"]),
  linkRule("deeplink.error.unknownApp", /Invalid app (?:in 'apps'|type): (?:must be .*, got )?'?([^']*?)'?$/, ["app"]),
  linkRule("deeplink.error.noApps", /At least one app must be specified in 'apps'/, []),
  linkRule("deeplink.error.repoFormat", /Invalid repo format: expected 'owner\/name', got '([^']*)'/, ["repo"]),
  linkRule("deeplink.error.modelMissing", /(\S+) providers need a model; add 'model' to the link/, ["app"]),
  linkRule("deeplink.error.configUrl", /'configUrl' is not supported/, []),
  linkRule("deeplink.error.badUrl", /Invalid URL (?:scheme )?for '(\w+)'/, ["param"]),
  linkRule("deeplink.error.apiFormat", /(?:Unsupported apiFormat|apiFormat) '([^']*)'/, ["format"]),
  linkRule("deeplink.error.notImportLink", /Invalid deep link URL|Invalid scheme: expected|Missing version in URL host|Invalid path: expected '\/import'/, []),
  linkRule("deeplink.error.version", /Unsupported protocol version: (\S+)/, ["version"]),
  linkRule("deeplink.error.resource", /Unsupported resource type: (\S+)/, ["resource"]),
  // A Base64 value of a link (a prompt's content, an MCP or provider configuration, a usage
  // script) is decoded when the link is imported: the import names the parameter it could not read.
  linkRule("deeplink.error.notBase64", /(\w+) 参数 Base64 解码失败/, ["param"]),
  linkRule("deeplink.error.notUtf8", /Invalid UTF-8 in (content|config|usage_script): /, ["param"]),
  linkRule("deeplink.error.mcpConfig", /Invalid JSON in MCP config|MCP config must contain 'mcpServers'|No MCP servers found in config/, []),
  // An update by npm whose registry did not answer, or that installed another version than the
  // registry's newest (a copy from npm's cache): the registry and the versions are named.
  {
    key: "appTools.registryDown",
    test: (text) => {
      const m = /无法连接 npm 源 (\S+)：没有更新 (.+)，已安装的版本仍是 (\S+)/.exec(text);
      return m ? { registry: m[1], tool: m[2], version: m[3] } : null;
    },
  },
  {
    key: "appTools.registryStale",
    test: (text) => {
      const m = /npm 没有从 (\S+) 安装 (.+) 的最新版本 (\S+)：现在安装的是 (\S+)/.exec(text);
      return m ? { registry: m[1], tool: m[2], latest: m[3], installed: m[4] } : null;
    },
  },
  // The bridge's answer for a command this version of the application does not have.
  { key: "appErrors.commandMissing", test: (text) => (/^Command [a-z0-9_]+ not found$/.test(text) ? {} : null) },
];

// Texts the application gives in Chinese only: whole ones with a key of their own, and prefixes
// naming what failed before a cause (the view's own text already says what failed, so only the
// cause is kept).
const CHINESE_WHOLE: Record<string, string> = {
  "无法删除当前正在使用的供应商": "errors.deleteCurrentProvider",
  "OMO 配置文件不存在": "appErrors.omoConfigNotFound",
  "所有供应商已熔断，无可用渠道": "appErrors.allProvidersCircuitOpen",
  "未配置供应商": "appErrors.noProvidersConfigured",
  // Showing a session's file in the file manager.
  "路径无效": "appErrors.pathInvalid",
  "路径不存在": "appErrors.pathMissing",
  "无法在文件管理器中显示该路径": "appErrors.revealFailed",
  // A batch image job named by an id the program will not put into its request.
  "批量生图任务编号无效": "appErrors.batchIdInvalid",
  // A terminal's launch refused before it started.
  "附加参数里不能有换行等控制字符": "appErrors.launch.argsControl",
  "附加参数里的引号没有配对": "appErrors.launch.argsQuote",
  "目录路径包含非法换行符": "appErrors.launch.folderNewline",
  "供应商配置包含非法环境变量名": "appErrors.launch.envName",
  // Claude Code's own sign-in, run by the program.
  "claude auth login 没有完成": "appErrors.claudeSignIn.unfinished",
  "claude auth login 已退出": "appErrors.claudeSignIn.exited",
  "claude auth login 没有给出登录链接，请在终端里运行 `claude auth login` 看看它输出了什么": "appErrors.claudeSignIn.noLink",
  "登录完成了，但读不到账号资料，请重试": "appErrors.claudeSignIn.noProfile",
  "请粘贴登录页显示的代码，或浏览器最后停留的完整地址": "appErrors.claudeSignIn.pasteNeeded",
  "登录被中断": "appErrors.claudeSignIn.interrupted",
};

// Chinese-only texts that carry a value (a path, a name, a count), the groups in the key's order.
const CHINESE_PATTERNS: [RegExp, string, string[]][] = [
  [/^附加参数最多 (\d+) 个$/, "appErrors.launch.argsTooMany", ["count"]],
  [/^目录不存在: (.+)$/s, "appErrors.launch.folderMissing", ["path"]],
  [/^选择的路径不是文件夹: (.+)$/s, "appErrors.launch.notFolder", ["path"]],
  [/^环境变量 (\S+) 的值不能传给终端$/, "appErrors.launch.envValue", ["name"]],
  [/^「(.+?)」绑定的 GitHub 账号不在授权中心里：/s, "appErrors.launch.copilotAccountMissing", ["name"]],
];
const CHINESE_PREFIXES = ["弹出目录选择器失败: ", "弹出目录选择器失败：", "打开保存对话框失败: "];
// The reveal task says what failed in English before a cause said only in Chinese: the view's own
// text already says what failed, so in every language only the cause is shown, in its words.
const REVEAL_PREFIX = "Failed to reveal path: ";

// The prefix the application puts before a cause for each kind of failure. On a page in
// another language the prefix is said in that language and the cause, itself mapped, follows.
const KIND_PREFIXES: [string, string][] = [
  ["配置错误: ", "appErrors.kind.config"],
  ["无效输入: ", "appErrors.kind.invalidInput"],
  ["并发冲突: ", "appErrors.kind.conflict"],
  ["IO 错误: ", "appErrors.kind.io"],
  ["JSON 解析错误: ", "appErrors.kind.json"],
  ["JSON 序列化失败: ", "appErrors.kind.jsonSerialize"],
  ["TOML 解析错误: ", "appErrors.kind.toml"],
  ["锁获取失败: ", "appErrors.kind.lock"],
  ["数据库错误: ", "appErrors.kind.database"],
  ["创建目录失败: ", "appErrors.kind.createFolder"],
  ["打开文件夹失败: ", "appErrors.kind.openFolder"],
  ["启动终端失败: ", "appErrors.kind.startTerminal"],
  ["写入启动脚本失败: ", "appErrors.kind.writeLaunchScript"],
  ["无法启动 claude auth login: ", "appErrors.kind.claudeLoginStart"],
  ["claude auth login 没有给出登录链接: ", "appErrors.kind.claudeLoginNoLink"],
  ["Claude Code 没有接收这个地址: ", "appErrors.kind.claudeAddressRefused"],
];

// "解析 config.toml 失败: <parser message>", also behind the MCP check's own prefix: a client
// file that does not parse. Said in every language (the parser's words are English).
const FILE_PARSE = /^(?:MCP 校验失败: )?解析 (\S+?\.(toml|json|jsonc|json5|ya?ml)) 失败: ?(.*)$/s;
// OpenCode's file that does not parse, as its reader says it (a path, then the parser's words).
const OPENCODE_PARSE = /^(?:配置错误: )?Invalid OpenCode config (.+?): (?:配置错误: )?Failed to parse JSONC config: ?(.*)$/s;
const POSITION = /line (\d+),? column (\d+)/i;
const NOT_SUPPORTED = /^当前平台不支持/;

const isChinese = (lang: string) => lang === "zh" || lang.startsWith("zh-") || lang.startsWith("zh");

// A shown text with the page's own texts left out: only the values the rules took from the
// application's words (a name, a path, a cause no rule knew). The page's own texts may hold Han
// characters (Japanese writes with kanji); the application's Chinese is what a page in another
// language must not show, so that is what is looked for.
const VALUES_ONLY: Translate = (_key, params) => Object.values(params ?? {}).join(" ");
const keepsChinese = (line: string, lang: string) => HAN.test(localizeLine(line, lang, VALUES_ONLY));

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
  // A structured error (the skills service's JSON) is read by its view, never reworded here.
  if (trimmed.startsWith("{")) return text;
  // Only the first line is the message; what follows (a tool's output) belongs under Details.
  const first = trimmed.split("\n", 1)[0].trim();
  const shown = localizeLine(first, lang, t);
  if (isChinese(lang) || !keepsChinese(first, lang)) return shown;
  // "<what failed, in Chinese>: <cause>": the view's own text already says what failed, so the
  // cause is what is left to show.
  const cut = /^([^:：]+)[:：]\s*(.+)$/s.exec(first);
  if (cut && HAN.test(cut[1])) {
    const cause = localizeError(cut[2], lang, t);
    if (!isUnexplained(cause, t)) return cause;
  }
  // A Chinese text no rule knows is not shown on a page in another language. The text points to
  // Details only when something of the application's words is left there in the page's language.
  return detailsInLanguage(text, lang, t) ? t("appErrors.unexpected") : t("appErrors.failedPlain");
}

/** Whether `shown` is the page's text for an application error no rule could give in its words. */
export function isUnexplained(shown: string, t: Translate): boolean {
  return shown === t("appErrors.unexpected") || shown === t("appErrors.failedPlain");
}

function localizeLine(line: string, lang: string, t: Translate): string {
  // Before the family rules: a client file that does not parse is no server definition error.
  const parse = FILE_PARSE.exec(line);
  if (parse) {
    const format = parse[2].toLowerCase().startsWith("y") ? "YAML" : parse[2].toUpperCase().replace(/^JSON.*/, "JSON");
    const at = POSITION.exec(parse[3]);
    return at ? t("appErrors.fileInvalidAt", { file: parse[1], format, line: at[1], column: at[2] })
      : t("appErrors.fileInvalid", { file: parse[1], format });
  }
  const opencode = OPENCODE_PARSE.exec(line);
  if (opencode) {
    const file = opencode[1].split(/[\\/]/).pop() ?? opencode[1];
    const at = POSITION.exec(opencode[2]);
    return at ? t("appErrors.fileInvalidAt", { file, format: "JSON", line: at[1], column: at[2] })
      : t("appErrors.fileInvalid", { file, format: "JSON" });
  }
  if (line.startsWith(REVEAL_PREFIX)) return localizeLine(line.slice(REVEAL_PREFIX.length), lang, t);
  for (const rule of FAMILY_RULES) {
    const params = rule.test(line);
    if (params) return t(rule.key, params);
  }
  const omp = /\bomp\.errors\.[A-Za-z0-9_]+/.exec(line);
  if (omp) return t(omp[0]);
  if (NOT_SUPPORTED.test(line)) {
    const pair = splitBilingual(line);
    // The English half names what is missing; other languages get their own words.
    return lang === "en" && pair ? pair.en : t("appErrors.notSupported");
  }
  if (!isChinese(lang)) {
    const whole = CHINESE_WHOLE[line];
    if (whole) return t(whole);
    for (const [pattern, key, names] of CHINESE_PATTERNS) {
      const m = pattern.exec(line);
      if (m) return t(key, Object.fromEntries(names.map((n, i) => [n, m[i + 1]])));
    }
    for (const prefix of CHINESE_PREFIXES) {
      if (line.startsWith(prefix)) return localizeLine(line.slice(prefix.length), lang, t);
    }
    for (const [prefix, key] of KIND_PREFIXES) {
      if (line.startsWith(prefix)) return t(key, { cause: localizeLine(line.slice(prefix.length), lang, t) });
    }
  }
  const pair = splitBilingual(line);
  if (pair) return isChinese(lang) ? pair.zh : pair.en;
  return line;
}

// What was shown for which application text, so a toast or note showing a mapped text can put
// the application's own words under Details. Bounded: only the latest few are kept.
const shownFrom = new Map<string, string>();
const SHOWN_KEPT = 64;

/** Notes that `shown` stands for the application's `raw` text. */
export function rememberShown(shown: string, raw: string): void {
  if (!shown || shown === raw.trim()) return;
  shownFrom.delete(shown);
  shownFrom.set(shown, raw.trim());
  if (shownFrom.size > SHOWN_KEPT) shownFrom.delete(shownFrom.keys().next().value as string);
}

/** The application's own text behind mapped texts that `texts` show, for Details; null when none. */
export function detailsFor(...texts: (string | undefined)[]): string | null {
  const found: string[] = [];
  for (const [shown, raw] of shownFrom) {
    if (texts.some((x) => x && x.includes(shown)) && !found.includes(raw)) found.push(raw);
  }
  return found.length ? found.join("\n\n") : null;
}

// Why a sign-in failed, read from the stable parts of the application's text (the operating
// system's and the HTTP library's words, which stay English behind any Chinese prefix).
export type SignInFailureKind = "toolMissing" | "unreachable" | "refused" | "timedOut" | "cancelled";

const SIGN_IN_FAILURES: [SignInFailureKind, RegExp][] = [
  ["toolMissing", /No such file or directory|os error 2\b|not found on PATH|command not found/i],
  ["unreachable", /Couldn't resolve host|Could not resolve host|failed to lookup address|Name or service not known|dns error/i],
  ["refused", /Connection refused|os error 111\b|Couldn't connect to server/i],
  ["timedOut", /timed out|timeout|超时/i],
  ["cancelled", /cancel|取消/i],
];

/** The kind of a failed sign-in's text; null when the text says no known kind. */
export function signInFailureKind(text: string): SignInFailureKind | null {
  for (const [kind, pattern] of SIGN_IN_FAILURES) if (pattern.test(text)) return kind;
  return null;
}

/**
 * A failed sign-in as the page says it: what went wrong with `vendor` (and for a missing tool,
 * `tool`) and what to do, in the page's language; null when the kind is not known, so the
 * caller falls back to the general mapping.
 */
export function signInFailureText(text: string, names: { vendor: string; tool?: string }, t: Translate): string | null {
  const kind = signInFailureKind(text);
  if (!kind) return null;
  return t(`signinVendors.failure.${kind}`, { vendor: names.vendor, tool: names.tool ?? names.vendor });
}

// Why a request to a provider's address failed, read from the HTTP library's words (English
// behind any prefix the application puts before them).
export type TransferFailureKind = "proxyScheme" | "notAProxy" | "unreachable" | "refused" | "timedOut" | "tls" | "auth" | "notFound";

const TRANSFER_FAILURES: [TransferFailureKind, RegExp][] = [
  // Before "refused": the transfer library reports a scheme it has no proxy for as a failed
  // connect ("Couldn't connect to server: Unsupported proxy scheme for 'foo://bar'").
  ["proxyScheme", /Unsupported proxy scheme|Invalid proxy scheme/i],
  // Something that is no proxy (a plain web server) answers the tunnel request with its own status.
  ["notAProxy", /CONNECT tunnel failed|from proxy after CONNECT|Proxy CONNECT aborted/i],
  ["unreachable", /Couldn't resolve host|Could not resolve host|failed to lookup address|Name or service not known|dns error/i],
  ["refused", /Connection refused|os error 111\b|Couldn't connect to server/i],
  ["timedOut", /timed out|timeout/i],
  ["tls", /\b(SSL|TLS)\b|certificate/i],
  ["auth", /\bHTTP 40[13]\b/],
  ["notFound", /All candidates failed|\bHTTP 40[45]\b/],
];

/** The kind of a failed request's text; null when the text says no known kind. */
export function transferFailureKind(text: string): TransferFailureKind | null {
  for (const [kind, pattern] of TRANSFER_FAILURES) if (pattern.test(text)) return kind;
  return null;
}

/**
 * A failed request as the page says it: its kind in the page's language, with the application's
 * own words remembered for Details; a text that names no known kind is "the request failed".
 */
export function transferFailureText(text: string, t: Translate): string {
  const shown = t(`appErrors.transfer.${transferFailureKind(text) ?? "other"}`);
  rememberShown(shown, text);
  return shown;
}

// Where the last Chinese character of a text ends.
function lastHanEnd(text: string): number {
  let end = 0;
  for (let i = 0; i < text.length; i++) if (HAN.test(text[i])) end = i + 1;
  return end;
}

// The English half of "中文 (English)" even where it carries Chinese of its own, as a nested
// error's text does ("A 失败: B (A failed: B)"): the first bracketed, balanced part starting with a
// capital Latin letter in which the Latin words after the last Chinese character reappear (so a
// cause's own brackets, "Permission denied (Os { code: 13 })", are not taken for it).
function englishHalf(text: string): string | null {
  if (!text.endsWith(")")) return null;
  for (let i = text.indexOf(" ("); i >= 0; i = text.indexOf(" (", i + 1)) {
    const zh = text.slice(0, i);
    const en = text.slice(i + 2, -1);
    if (!HAN.test(zh) || !/^[A-Z]/.test(en)) continue;
    let depth = 0;
    for (const c of en) {
      if (c === "(") depth++;
      else if (c === ")" && --depth < 0) break;
    }
    if (depth !== 0) continue;
    const tail = zh.slice(lastHanEnd(zh)).replace(/^[\s:：,，]+/, "").trim();
    if (!tail || en.includes(tail)) return en;
  }
  return null;
}

/**
 * The application's own words for Details on a page in `lang`: on a Chinese page as they are;
 * elsewhere each line the program wrote in Chinese is given in the page's words where a rule
 * knows it (or its English half, or the cause after its Chinese "what failed" prefix), and
 * dropped where none does, so Details holds the page's language or a tool's own output, never
 * Chinese the reader did not choose. Null when nothing is left.
 */
export function detailsInLanguage(raw: string, lang: string, t: Translate): string | null {
  if (isChinese(lang) || !HAN.test(raw)) return raw.trim() ? raw : null;
  // A client file that does not parse: the page's words name the file and the place, and the
  // parser's own words follow on a line of their own.
  const fileParse = (text: string): string => {
    const cause = FILE_PARSE.exec(text)?.[3]?.trim() ?? "";
    const said = localizeLine(text, lang, t);
    return cause && !HAN.test(cause) ? `${said}\n${cause}` : said;
  };
  const known = (text: string): string | null => {
    const shown = localizeLine(text, lang, t);
    return shown && shown !== text && !keepsChinese(text, lang) && !isUnexplained(shown, t) ? shown : null;
  };
  // "A: B: C": a chain of contexts down to a cause, as nested errors read. Each link in the
  // page's words where a rule knows it, kept where it has no Chinese (a client's name, a path,
  // the cause), left out otherwise; a client file that does not parse ends the chain.
  const chain = (text: string): string | null => {
    const out: string[] = [];
    let rest = text.trim();
    while (rest) {
      if (FILE_PARSE.test(rest)) {
        out.push(fileParse(rest));
        break;
      }
      if (!HAN.test(rest)) {
        out.push(rest);
        break;
      }
      const link = /^([^:：]+)[:：]\s*(.*)$/s.exec(rest);
      const head = (link ? link[1] : rest).trim();
      const said = HAN.test(head) ? known(head) : head;
      if (said) out.push(said);
      if (!link) break;
      rest = link[2].trim();
    }
    return out.length ? out.join(": ") : null;
  };
  const line = (text: string): string | null => {
    const trimmed = text.trim();
    if (!HAN.test(trimmed)) return trimmed || null;
    if (FILE_PARSE.test(trimmed)) return fileParse(trimmed);
    // "中文 (English)": the English half, when it says what the Chinese half does, its own
    // Chinese (a nested cause's) worked through in turn.
    const en = englishHalf(trimmed);
    if (en) return line(en);
    // "<what failed, in Chinese>: <cause>": the cause a tool or a library gave, word for word.
    const cut = /^([^:：]+)[:：]\s*(.*)$/s.exec(trimmed);
    if (cut && HAN.test(cut[1]) && !HAN.test(cut[2])) return cut[2].trim() || null;
    return known(trimmed) ?? chain(trimmed);
  };
  const kept = raw.split("\n").map((l) => (HAN.test(l) ? line(l) : l));
  const text = kept.filter((l): l is string => l !== null).join("\n").trim();
  return text ? text : null;
}
