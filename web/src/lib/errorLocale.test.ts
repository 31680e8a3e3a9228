import { describe, expect, it } from "vitest";
import { detailsFor, detailsInLanguage, localizeError, rememberShown, signInFailureKind, signInFailureText, splitBilingual, transferFailureKind, type Translate } from "./errorLocale";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import zhTW from "../i18n/locales/zh-TW";
import ja from "../i18n/locales/ja";
import ko from "../i18n/locales/ko";
import ru from "../i18n/locales/ru";
import tr from "../i18n/locales/tr";

const t = (key: string, params?: Record<string, string>) => (params && Object.keys(params).length ? `${key} ${JSON.stringify(params)}` : key);

describe("application errors in the interface language", () => {
  const notSupported = "当前平台不支持folder picker (folder picker is not supported on this platform)";
  const requestFailed = "请求失败: HTTP 502 (upstream) (Request failed: HTTP 502 (upstream))";
  it.each([
    ["a bilingual text in English", notSupported, "en", "folder picker is not supported on this platform"],
    // "当前平台不支持" names what is missing in English: pages in other languages get their own words.
    ["not supported, in Chinese", notSupported, "zh", "appErrors.notSupported"],
    ["not supported, in Traditional Chinese", notSupported, "zh-TW", "appErrors.notSupported"],
    ["not supported, with a cause in brackets",
      "当前平台不支持file picker (no window toolkit or no display) (file picker (no window toolkit or no display) is not supported on this platform)",
      "zh", "appErrors.notSupported"],
    ["a bilingual text in Chinese", requestFailed, "zh", "请求失败: HTTP 502 (upstream)"],
    ["a bilingual text with brackets inside, once", requestFailed, "ru", "Request failed: HTTP 502 (upstream)"],
    ["a Chinese-only text with a key", "无法删除当前正在使用的供应商", "en", "errors.deleteCurrentProvider"],
    ["a Chinese-only text kept in Chinese", "无法删除当前正在使用的供应商", "zh", "无法删除当前正在使用的供应商"],
    ["a Chinese prefix before a bilingual cause", `弹出目录选择器失败: ${notSupported}`, "en",
      "folder picker is not supported on this platform"],
    ["a plain English text", "connection refused (os error 111)", "en", "connection refused (os error 111)"],
    ["a command this version lacks, in English", "Command set_log_config not found", "en", "appErrors.commandMissing"],
    ["a command this version lacks, in Japanese", "Command set_privacy_filter_config not found", "ja", "appErrors.commandMissing"],
    ["a text that only mentions a command", "Command failed: git not found on PATH", "en", "Command failed: git not found on PATH"],
    ["Kimi's default model", "Cannot remove k2. Select another default model in Kimi Code.", "en", "kimi.error.defaultModelInUse"],
    ["Kimi's secondary model", "Update the secondary model selection in Kimi Code first", "zh", "kimi.error.secondaryModelInUse"],
    ["Pi's write conflict", "models.json changed since it was read", "en", "pi.provider.writeConflict"],
    ["Pi's provider changed outside", "Pi provider 'relay' changed outside Tandro", "en", "pi.provider.writeConflict"],
    ["a Pi prompt file changed outside", "Pi prompt file changed outside Tandro: ~/.pi/agent/APPEND_SYSTEM.md", "en", "pi.prompts.changedOutside"],
    ["a Pi template changed outside", "Pi prompt template changed outside Tandro: /h/.pi/agent/prompts/review.md", "zh", "pi.prompts.changedOutside"],
    ["Pi's AGENTS.md changed outside", "并发冲突: Pi AGENTS.md changed outside Tandro; reload before editing it", "en", "pi.prompts.changedOutside"],
    ["an Oh My Pi MCP entry changed outside", "无效输入: Oh My Pi MCP 'docs' changed outside Tandro; native configuration preserved", "ja",
      "omp.errors.externalChange"],
    ["an expired refresh token behind an English prefix", "Codex OAuth token unavailable: Refresh Token 失效或已过期", "en", "appErrors.signInExpired"],
    ["an expired xAI sign-in, in Korean", "Refresh Token 失效或已过期，请重新登录 xAI", "ko", "appErrors.signInExpired"],
    ["an expired GitHub token", "Failed to fetch Copilot usage: GitHub 令牌无效或已过期", "en", "appErrors.signInExpired"],
    ["a Pi duplicate", "Pi provider relay already exists", "en", "pi.form.providerKeyDuplicate"],
    ["an npm update whose registry is down", "无法连接 npm 源 https://registry.npmjs.org：没有更新 Codex CLI，已安装的版本仍是 0.177.3", "en",
      'appTools.registryDown {"registry":"https://registry.npmjs.org","tool":"Codex CLI","version":"0.177.3"}'],
    ["an npm update from its cache", "npm 没有从 https://r.example 安装 Codex CLI 的最新版本 0.180.0：现在安装的是 0.177.3", "ja",
      'appTools.registryStale {"registry":"https://r.example","tool":"Codex CLI","latest":"0.180.0","installed":"0.177.3"}'],
    ["an omp error key", "failed: omp.errors.discoveryFailed", "en", "omp.errors.discoveryFailed"],
    ["a Pi MCP name", "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：my.server", "en", 'mcp.error.piInvalidName {"id":"my.server"}'],
    ["a Pi MCP name with a space, behind the MCP check", "MCP 校验失败: Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：my server", "en",
      'mcp.error.piInvalidName {"id":"my server"}'],
    ["an empty Pi MCP name", "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：", "ko", 'mcp.error.piInvalidName {"id":""}'],
    ["a server entry that is no object", "MCP 校验失败: MCP 服务器 'docs' 不是对象", "en", "mcp.error.jsonInvalid"],
    ["a server member that is no object", "MCP 服务器 'my docs' server 字段不是对象", "ja", "mcp.error.jsonInvalid"],
    ["a server definition that does not parse", "MCP 校验失败: invalid TOML", "en", "mcp.error.tomlInvalid"],
    // The same parser words from readers that have nothing to do with a server definition.
    ["a usage script's result that is no JSON", "JSON 解析失败: unexpected end of input (JSON parse failed: unexpected end of input)", "en",
      "JSON parse failed: unexpected end of input"],
    ["a provider's common config that does not parse", "TOML parse error: expected '=' at line 3, column 2", "en",
      "TOML parse error: expected '=' at line 3, column 2"],
    ["an empty MCP id", "MCP 服务器 ID 不能为空", "ja", "mcp.error.idRequired"],
    ["a client file that does not parse, behind the MCP check",
      "MCP 校验失败: 解析 config.toml 失败: TOML parse error at line 41, column 8\n   |\n41 | [mcp_servers.x", "en",
      'appErrors.fileInvalidAt {"file":"config.toml","format":"TOML","line":"41","column":"8"}'],
    ["a client file that does not parse, in Chinese too", "解析 settings.json 失败: expected value", "zh",
      'appErrors.fileInvalid {"file":"settings.json","format":"JSON"}'],
    ["a folder that did not open, its tool's output left for Details",
      "打开文件夹失败: xdg-open exited with code 3\n/usr/bin/xdg-open: line 881: www-browser: not found\nno method available", "en",
      'appErrors.kind.openFolder {"cause":"xdg-open exited with code 3"}'],
    ["a folder that did not open, in Chinese", "打开文件夹失败: xdg-open exited with code 3\nshell output", "zh",
      "打开文件夹失败: xdg-open exited with code 3"],
    ["a kind prefix before an English cause", "无效输入: Pi provider key cannot be empty", "ru",
      'appErrors.kind.invalidInput {"cause":"Pi provider key cannot be empty"}'],
    ["a kind prefix before a mapped cause", "IO 错误: 无法删除当前正在使用的供应商", "ko",
      'appErrors.kind.io {"cause":"errors.deleteCurrentProvider"}'],
    ["a Chinese-only whole text", "所有供应商已熔断，无可用渠道", "tr", "appErrors.allProvidersCircuitOpen"],
    ["what failed in Chinese, the cause in English", "读取进程列表失败: permission denied", "en", "permission denied"],
    ["a Chinese text no rule knows", "应用状态不可用", "en", "appErrors.failedPlain"],
    // Only where Details keep something of the application's words does the text point there.
    ["a Chinese text no rule knows, a tool's output below it", "安装失败\nnpm ERR! code E404", "en", "appErrors.unexpected"],
    ["a Chinese text no rule knows, a path in its chain", "写入失败: /h/.codex/config.toml: 磁盘配额已满", "ru", "appErrors.unexpected"],
    // A terminal's and Claude Code's sign-in refusals, said only in Chinese by the program.
    ["a terminal's unclosed quote", "附加参数里的引号没有配对", "en", "appErrors.launch.argsQuote"],
    // Showing a session's file: the task's English prefix before the reveal's Chinese cause.
    ["a session file that is gone", "Failed to reveal path: 路径不存在", "en", "appErrors.pathMissing"],
    ["a session path the system refused", "Failed to reveal path: 路径无效", "ja", "appErrors.pathInvalid"],
    ["a batch image job id refused", "批量生图任务编号无效", "en", "appErrors.batchIdInvalid"],
    ["a file manager that did not show it", "Failed to reveal path: 无法在文件管理器中显示该路径", "ru", "appErrors.revealFailed"],
    ["a reveal failure on a Chinese page", "Failed to reveal path: 路径不存在", "zh", "路径不存在"],
    ["a terminal's missing folder, its path kept", "目录不存在: /home/u/gone dir", "ja", 'appErrors.launch.folderMissing {"path":"/home/u/gone dir"}'],
    ["a terminal's count of arguments", "附加参数最多 64 个", "ru", 'appErrors.launch.argsTooMany {"count":"64"}'],
    ["a Copilot card whose bound account is gone, its name kept",
      "「Work (gh)」绑定的 GitHub 账号不在授权中心里：请先在授权中心添加它，或编辑这张卡改选账号 (The GitHub account bound to \"Work (gh)\" is not in the Auth Center. Add it there, or edit the card to choose another account.)",
      "ko", 'appErrors.launch.copilotAccountMissing {"name":"Work (gh)"}'],
    ["a terminal that did not start, its mapped cause", "启动终端失败: 目录不存在: /x", "en",
      'appErrors.kind.startTerminal {"cause":"appErrors.launch.folderMissing {\\"path\\":\\"/x\\"}"}'],
    ["Claude Code's sign-in without its link", "claude auth login 没有给出登录链接，请在终端里运行 `claude auth login` 看看它输出了什么", "tr",
      "appErrors.claudeSignIn.noLink"],
    ["Claude Code's sign-in without its link, its last line", "claude auth login 没有给出登录链接: Invalid API key", "ko",
      'appErrors.kind.claudeLoginNoLink {"cause":"Invalid API key"}'],
    ["Claude Code's sign-in, in Chinese as the program said it", "登录完成了，但读不到账号资料，请重试", "zh", "登录完成了，但读不到账号资料，请重试"],
    ["a Chinese text with a Chinese cause", "备份配置失败: 磁盘已满", "ja", "appErrors.failedPlain"],
    ["a structured error its view reads", '{"code":"DOWNLOAD_FAILED","context":{"path":"技能"}}', "en", '{"code":"DOWNLOAD_FAILED","context":{"path":"技能"}}'],
    ["what failed in Chinese, on a Chinese page", "读取进程列表失败: permission denied", "zh", "读取进程列表失败: permission denied"],
    ["a full disk behind a kind prefix", "IO 错误: /h/.gemini/.env.tmp.1: No space left on device (os error 28, io.disk_full)", "en",
      "appErrors.diskFull"],
    ["a full disk in Chinese too", "IO 错误: /h/.gemini/.env.tmp.1: No space left on device (os error 28, io.disk_full)", "zh",
      "appErrors.diskFull"],
    ["a quota used up, deep in a warning",
      "后置同步状态失败: 部分导入后同步失败: live configuration: provider/codex: IO 错误: /h/x: Disk quota exceeded (os error 122, io.disk_full) (Post-operation synchronization failed: …)",
      "ja", "appErrors.diskFull"],
    ["a full database", "数据库错误: database or disk is full", "ru", "appErrors.diskFull"],
    ["an I/O error that is no full disk", "IO 错误: /h/x: Input/output error (os error 5)", "en",
      'appErrors.kind.io {"cause":"/h/x: Input/output error (os error 5)"}'],
    ["the system clipboard that refused the copy", "写入系统剪贴板失败: the system clipboard is not supported on this platform", "en", "common.copyFailed"],
    ["a copy whose task ended abnormally", "剪贴板任务执行失败: task panicked", "ko", "common.copyFailed"],
    // The import link's other refusals: the parameter or value the parser could not take.
    ["a provider link for an app that is not there", "无效输入: Invalid provider app type: 'grok'", "zh", 'deeplink.error.unknownApp {"app":"grok"}'],
    ["an MCP link with an unknown app",
      "无效输入: Invalid app in 'apps': must be 'claude', 'codex', 'gemini', 'agy', 'grokbuild', 'opencode', 'openclaw', 'hermes', 'pi', 'kimi', 'dsh', 'mcode', 'omp', or 'copilot', got 'vim'",
      "en", 'deeplink.error.unknownApp {"app":"vim"}'],
    ["a prompt link with an unknown app", "Invalid app type: must be 'claude', 'codex', or 'mcode', got 'emacs'", "ja", 'deeplink.error.unknownApp {"app":"emacs"}'],
    ["a skill link's repository", "无效输入: Invalid repo format: expected 'owner/name', got 'a/b/c'", "en", 'deeplink.error.repoFormat {"repo":"a/b/c"}'],
    ["a parameter the link lacks", "无效输入: Missing 'name' parameter for prompt", "ko", 'deeplink.error.missing {"param":"name"}'],
    ["a link of a later version", "无效输入: Unsupported protocol version: v2", "en", 'deeplink.error.version {"version":"v2"}'],
    ["an endpoint that is no web address", "无效输入: Invalid URL scheme for 'endpoint': must be http or https, got 'ftp'", "zh",
      'deeplink.error.badUrl {"param":"endpoint"}'],
    // A Base64 value the import could not read, named by its parameter.
    ["a prompt link whose content is not Base64", "无效输入: content 参数 Base64 解码失败：Invalid symbol 37, offset 0.。请确认链接参数已用 Base64 编码并经过 URL 转义（尤其是将 '+' 编码为 %2B，或使用 URL-safe Base64）。",
      "en", 'deeplink.error.notBase64 {"param":"content"}'],
    ["an MCP link whose config is not Base64, in Chinese", "无效输入: config 参数 Base64 解码失败：Invalid symbol 37, offset 0.。请确认链接参数已用 Base64 编码并经过 URL 转义（尤其是将 '+' 编码为 %2B，或使用 URL-safe Base64）。",
      "zh", 'deeplink.error.notBase64 {"param":"config"}'],
    ["a link whose content is no text", "无效输入: Invalid UTF-8 in content: invalid utf-8 sequence of 1 bytes from index 2",
      "ja", 'deeplink.error.notUtf8 {"param":"content"}'],
    ["a keyed client's provider added without its key", "Provider key is required for opencode", "ja", "opencode.providerKeyRequired"],
  ])("%s", (_name, text, lang, shown) => {
    expect(localizeError(text, lang, t)).toBe(shown);
  });

  it("does not split texts that are not a Chinese and English pair", () => {
    expect(splitBilingual("Request failed (timeout)")).toBeNull();
    expect(splitBilingual("请求失败 (超时)")).toBeNull();
    expect(splitBilingual("连接失败 (os error 111")).toBeNull();
  });

  it("keeps the application's own words of a mapped text for Details, and only of those", () => {
    const raw = "打开文件夹失败: xdg-open exited with code 3\nshell output";
    rememberShown("Could not open the folder: xdg-open exited with code 3", raw);
    rememberShown("Saved", "Saved");
    expect(detailsFor("Could not open the skill's folder", "Could not open the folder: xdg-open exited with code 3")).toBe(raw);
    expect(detailsFor("Saved")).toBeNull();
    // Bounded: a long session of errors keeps only the latest ones.
    for (let i = 0; i < 200; i++) rememberShown(`shown ${i}`, `raw ${i}`);
    expect(detailsFor("Could not open the folder: xdg-open exited with code 3")).toBeNull();
    expect(detailsFor("shown 199")).toBe("raw 199");
  });
});

describe("Oh My Pi's refusals", () => {
  // The application's Oh My Pi code names each refusal by a key alone ("配置错误: omp.errors.…"):
  // a key without a text in a bundle would reach the user as the bare key.
  const dir = join(__dirname, "../../../src/clients/omp");
  const keys = [...new Set(readdirSync(dir).filter((f) => f.endsWith(".cpp"))
    .flatMap((f) => [...readFileSync(join(dir, f), "utf8").matchAll(/"(omp\.errors\.\w+)"/g)].map((m) => m[1])))].sort();
  const bundles = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr };

  it.each(Object.keys(bundles))("read as texts of their own in %s, behind the kind the application puts first", async (lng) => {
    expect(keys.length).toBeGreaterThan(5);
    const inst = i18next.createInstance();
    await inst.init({ lng, resources: Object.fromEntries(Object.entries(bundles).map(([k, b]) => [k, { translation: b }])) });
    const tr = (key: string, params?: Record<string, string>) => inst.t(key, params);
    for (const key of keys) {
      for (const text of [`配置错误: ${key}`, `并发冲突: ${key}`]) {
        const shown = localizeError(text, lng, tr);
        expect(shown, `${lng} ${text}`).not.toMatch(/omp\.errors|配置错误|并发冲突/);
        expect(shown.trim(), `${lng} ${key}`).not.toBe("");
      }
    }
  });
});

describe("mapped texts on a page whose own words hold Han characters", () => {
  // Japanese writes its own texts with kanji: a mapped text is the page's, not the application's
  // Chinese, and stands (the same texts mapped for Chinese and English pages, for comparison).
  const inLanguage = async (lng: string) => {
    const inst = i18next.createInstance();
    await inst.init({ lng, resources: { ja: { translation: ja }, en: { translation: en } } });
    return (key: string, params?: Record<string, string>) => inst.t(key, params);
  };
  it.each([
    ["Pi's SSE refusal", "MCP 校验失败: Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）", "mcp.error.piSseUnsupported", {}],
    ["Kimi's default model", "Cannot remove k2. Select another default model in Kimi Code.", "kimi.error.defaultModelInUse", {}],
    ["an Oh My Pi key behind its kind", "配置错误: omp.errors.manualEdit", "omp.errors.manualEdit", {}],
    ["a Chinese-only text with a key", "无法删除当前正在使用的供应商", "errors.deleteCurrentProvider", {}],
    ["a client file that does not parse", "MCP 校验失败: 解析 config.toml 失败: TOML parse error at line 4, column 2", "appErrors.fileInvalidAt",
      { file: "config.toml", format: "TOML", line: "4", column: "2" }],
  ] as const)("%s", async (_name, raw, key, params) => {
    const tJa = await inLanguage("ja");
    const expected = tJa(key, params);
    expect(expected).toMatch(/[\u3400-\u9fff]/);
    expect(localizeError(raw, "ja", tJa)).toBe(expected);
  });

  it("still keeps the application's own Chinese off the Japanese page", async () => {
    const tJa = await inLanguage("ja");
    expect(localizeError("备份配置失败: 磁盘已满", "ja", tJa)).toBe(tJa("appErrors.failedPlain"));
    expect(localizeError("配置错误: 某个没有规则的原因", "ja", tJa)).not.toMatch(/某个|原因/);
  });
});

describe("why a sign-in failed, in the page's language", () => {
  // The bundles themselves: the kind must reach a text of the page's language naming the vendor.
  const bundleT = (bundle: object): Translate => (key, params) => {
    let node: unknown = bundle;
    for (const part of key.split(".")) node = (node as Record<string, unknown>)?.[part];
    if (typeof node !== "string") return key;
    return node.replace(/\{\{(\w+)\}\}/g, (_m, name: string) => params?.[name] ?? "");
  };
  const inEnglish = bundleT(en);
  const inChinese = bundleT(zh);
  const claude = { vendor: "Claude", tool: "Claude Code" };

  it.each([
    ["Claude Code missing", "无法启动 claude auth login: failed to start claude: No such file or directory (os error 2)", claude,
      "toolMissing", "Claude Code is not installed on this computer. Install it on the Apps page", "此电脑未安装 Claude Code。请在“应用”页面安装"],
    ["xAI host unknown", "网络错误: Couldn't resolve host name: Could not resolve host: auth.x.ai", { vendor: "xAI" },
      "unreachable", "Couldn't reach xAI", "无法连接 xAI"],
    ["DeepSeek host unknown", "DeepSeek 登录失败：Couldn't resolve host name: Could not resolve host: platform.deepseek.com",
      { vendor: "DeepSeek" }, "unreachable", "Couldn't reach DeepSeek", "无法连接 DeepSeek"],
    ["ChatGPT refused", "网络错误: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9: Connection refused",
      { vendor: "ChatGPT" }, "refused", "ChatGPT refused the connection", "ChatGPT 拒绝了连接"],
    ["a timeout in English", "网络错误: Timeout was reached: Operation timed out after 30000 milliseconds", { vendor: "xAI" },
      "timedOut", "xAI didn't answer in time", "xAI 未及时响应"],
    ["a timeout in Chinese", "登录超时", { vendor: "DeepSeek" }, "timedOut", "DeepSeek didn't answer in time", "DeepSeek 未及时响应"],
    ["a cancel", "sign-in cancelled by the user", claude, "cancelled", "The Claude sign-in was cancelled", "Claude 登录已取消"],
    ["a cancel in Chinese", "用户已取消登录", { vendor: "xAI" }, "cancelled", "The xAI sign-in was cancelled", "xAI 登录已取消"],
  ] as const)("%s", (_name, raw, names, kind, english, chinese) => {
    expect(signInFailureKind(raw)).toBe(kind);
    const shownEn = signInFailureText(raw, names, inEnglish)!;
    const shownZh = signInFailureText(raw, names, inChinese)!;
    expect(shownEn).toContain(english);
    expect(shownEn).not.toMatch(/[\u3400-\u9fff]/);
    expect(shownZh).toContain(chinese);
  });

  it("leaves a text of no known kind to the general mapping", () => {
    expect(signInFailureKind("codex_oauth_duplicate_account")).toBeNull();
    expect(signInFailureText("HTTP 500 from the vendor", { vendor: "xAI" }, inEnglish)).toBeNull();
  });
});

describe("Details in the page's language", () => {
  const NESTED = "部分导入后同步失败: live configuration: 部分 MCP 服务器未能从应用中移除: claude: MCP 校验失败: 解析 ~/.claude.json 失败: EOF while parsing an object at line 1 column 16";
  const enT: Translate = (key, params) => {
    let text = key.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown> | undefined)?.[k], en) as string;
    for (const [name, value] of Object.entries(params ?? {})) text = text.replace(`{{${name}}}`, value);
    return text;
  };
  it.each([
    // The program's own Chinese words, with nothing a tool said: no Details at all.
    ["a terminal without a display", "无法打开终端窗口：没有图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）", "en", null],
    ["a prefix with an empty cause", "claude auth login 没有给出登录链接: ", "en", null],
    // A tool's own output after the program's prefix stays word for word, the prefix goes.
    ["a tool's output behind a prefix", "claude auth login 没有给出登录链接: error: not logged in\nhint: run it again", "en",
      "error: not logged in\nhint: run it again"],
    ["a known cause behind a prefix", "导入失败: 登录被中断", "en", "The sign-in was interrupted."],
    ["a bilingual line", "请求失败: HTTP 502 (Request failed: HTTP 502)", "en", "Request failed: HTTP 502"],
    ["a client file that does not parse, behind a prefix", "写入失败: 解析 settings.json 失败: expected value at line 3 column 1", "en",
      "settings.json is not valid JSON (line 3, column 1)"],
    // A nested error: its English half carries the inner Chinese; the chain keeps what reads.
    ["a restore's warning down to a client file",
      `后置同步状态失败: ${NESTED} (Post-operation synchronization failed: ${NESTED})`, "en",
      "Post-operation synchronization failed: live configuration: claude: ~/.claude.json could not be read: it is not valid JSON (line 1, column 16)\nEOF while parsing an object at line 1 column 16"],
    ["a cause's own brackets are no English half", "读取失败: Permission denied (Os { code: 13 })", "en",
      "Permission denied (Os { code: 13 })"],
    ["English words as they are", "connection refused", "en", "connection refused"],
    ["a Chinese page keeps every word", "无法打开终端窗口：没有图形显示", "zh", "无法打开终端窗口：没有图形显示"],
  ])("%s", (_name, raw, lang, expected) => {
    const said = detailsInLanguage(raw, lang, enT);
    if (expected === "settings.json is not valid JSON (line 3, column 1)") {
      expect(said).toContain("settings.json");
      expect(said).not.toMatch(/[\u3400-\u9fff]/);
    } else {
      expect(said).toBe(expected);
    }
  });
});

describe("what kind of transfer failure a text names", () => {
  it.each([
    // The library says a scheme it has no proxy for through a failed connect: no refusal.
    ["Couldn't connect to server: Unsupported proxy scheme for 'foo://bar'", "proxyScheme"],
    ["Failure when receiving data from the peer: CONNECT tunnel failed, response 405", "notAProxy"],
    ["Received HTTP code 400 from proxy after CONNECT", "notAProxy"],
    ["Couldn't connect to server: Failed to connect to 127.0.0.1 port 1", "refused"],
    ["Could not resolve host: skills.test", "unreachable"],
    ["Operation timed out after 8000 milliseconds", "timedOut"],
    ["something else", null],
  ])("%s", (text, kind) => {
    expect(transferFailureKind(text)).toBe(kind);
  });
});
