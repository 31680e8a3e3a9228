import { describe, expect, it } from "vitest";
import { localizeError } from "../lib/errorLocale";
import {
  columnTargets, editorErrors, emptyForm, formFromSpec, matchesSearch, readIncompleteDelete, readPartialImport, recordToSave, rowTargets, specFromForm, sseNotes, summary, transportOf,
  type McpAppId, type McpServer,
} from "./logic";
import { checkTargets, shownState } from "./useConnectivityChecks";

describe("MCP specs", () => {
  it.each([
    [{ url: "https://h/mcp" }, "http"],
    [{ url: "https://h/mcp", command: "npx" }, "stdio"],
    [{ type: "sse", url: "https://h/sse" }, "sse"],
    [{ type: "streamable-http", url: "https://h" }, "stdio"],
    [{}, "stdio"],
  ])("%j is %s", (spec, transport) => expect(transportOf(spec)).toBe(transport));

  it("summarises a command with its arguments and a URL without its scheme", () => {
    expect(summary({ command: "npx", args: ["-y", "@upstash/context7-mcp"] })).toBe("npx -y @upstash/context7-mcp");
    expect(summary({ type: "sse", url: "HTTPS://mcp.example.com/sse" })).toBe("mcp.example.com/sse");
  });

  it("keeps fields the form does not edit and drops empty rows", () => {
    const spec = { type: "stdio", command: "uvx", args: ["srv"], env: { TOKEN: "x" }, timeout: 30, tools: ["*"] };
    const form = formFromSpec(spec);
    expect(specFromForm(form)).toEqual(spec);
    form.env.push({ key: "  ", value: "ignored" });
    form.args.push("");
    form.cwd = "  /work  ";
    expect(specFromForm(form)).toEqual({ ...spec, cwd: "/work" });
    const http = formFromSpec({ url: " https://h/mcp ", headers: { Authorization: "Bearer t" } });
    expect(specFromForm(http)).toEqual({ type: "http", url: "https://h/mcp", headers: { Authorization: "Bearer t" } });
  });
});

describe("the editor's checks", () => {
  const stdio = { ...emptyForm(), command: "npx" };
  it.each([
    ["", stdio, ["nameRequired"]],
    ["my server", stdio, ["nameSpaces"]],
    ["taken", stdio, ["nameExists"]],
    ["ok", { ...emptyForm() }, ["commandRequired"]],
    ["ok", { ...emptyForm(), transport: "http" as const }, ["urlRequired"]],
    ["ok", { ...emptyForm(), transport: "sse" as const, url: "ftp://h" }, ["urlScheme"]],
    ["ok", { ...emptyForm(), transport: "http" as const, url: "HTTPS://h/mcp" }, []],
  ])("%s", (name, form, errors) => expect(editorErrors(name, form, ["taken"], true)).toEqual(errors));

  it("leaves the name alone when editing", () => expect(editorErrors("taken", stdio, ["taken"], false)).toEqual([]));
});

describe("saving", () => {
  it("keeps the stored meta and the flags of apps not shown, and takes the ticks of the shown ones", () => {
    const stored: McpServer = {
      id: "ctx", name: "Context", server: { command: "old" }, apps: { claude: true, pi: true, codex: true },
      description: "docs", tags: ["a"],
    };
    const saved = recordToSave("ctx", { command: "new" }, { claude: false, gemini: true }, ["claude", "codex", "gemini"], stored);
    expect(saved).toEqual({
      id: "ctx", name: "Context", server: { command: "new" }, apps: { openclaw: false, claude: false, pi: true, codex: false, gemini: true },
      description: "docs", tags: ["a"],
    });
    // A new one is off everywhere but in the ticked apps, the columns not shown included.
    const added = recordToSave("new", { command: "x" }, { codex: true }, ["claude", "codex"]);
    expect(added.apps).toMatchObject({ openclaw: false, claude: false, codex: true, gemini: false, pi: false, copilot: false });
    expect(Object.values(added.apps).filter(Boolean)).toEqual([true]);
  });

  it.each([
    ["SSE for Pi and Codex: Pi refuses, Codex goes over HTTP", "sse", false, { overHttp: ["codex"], refused: ["pi"] }],
    ["HTTP: no warning", "http", false, { overHttp: [], refused: [] }],
    ["a pasted batch: no warning", "sse", true, { overHttp: [], refused: [] }],
  ] as const)("SSE notes, %s", (_name, transport, batch, expected) => {
    expect(sseNotes(transport, { pi: true, codex: true, claude: true, agy: false }, ["claude", "codex", "pi", "agy"], batch)).toEqual(expected);
  });

  it("lets an SSE server for Pi be saved: the warning does not block", () => {
    expect(editorErrors("sse-srv", { ...emptyForm(), transport: "sse", url: "https://h/sse" }, [], true)).toEqual([]);
  });

  it("checks only servers on somewhere; one on nowhere shows not enabled, a changed one unchecked", () => {
    const on: McpServer = { id: "on", name: "on", server: { command: "a" }, apps: { claude: true } };
    const off: McpServer = { id: "off", name: "off", server: { command: "b" }, apps: { claude: false } };
    expect(checkTargets([on, off]).map((s) => s.id)).toEqual(["on"]);
    // A run over the list starts again only what changed since its last result.
    const other: McpServer = { id: "other", name: "other", server: { url: "https://h/mcp" }, apps: { codex: true } };
    const answered = { on: JSON.stringify({ command: "a" }), other: JSON.stringify({ url: "https://h/old" }) };
    expect(checkTargets([on, off, other], answered).map((s) => s.id)).toEqual(["other"]);
    expect(checkTargets([on, other], {}).map((s) => s.id)).toEqual(["on", "other"]);
    const states = { on: "connected", off: "connected" } as const;
    expect(shownState(off, states, {})).toBe("disabled");
    expect(shownState(on, states, { on: JSON.stringify({ command: "a" }) })).toBe("connected");
    expect(shownState(on, states, { on: JSON.stringify({ command: "old" }) })).toBe("unchecked");
  });

  it("searches id, name, tags, command, arguments, URL and source", () => {
    const s: McpServer = { id: "fetch", name: "Fetch", server: { command: "uvx", args: ["mcp-server-fetch"] }, apps: {}, tags: ["web"], source: "gemini-import" };
    expect(["FETCH", "web", "uvx", "server-fetch", " ", "Gemini-Import"].map((q) => matchesSearch(s, q))).toEqual([true, true, true, true, true, true]);
    expect(matchesSearch(s, "context7")).toBe(false);
  });
});

describe("the MCP service's errors in the page's words", () => {
  const keyOf = (text: string) => localizeError(text, "en", (key, params) => `${key}${params ? JSON.stringify(params) : ""}`);
  it.each([
    ["MCP 校验失败: Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）", "mcp.error.piSseUnsupported"],
    ["MCP 校验失败: Pi 把只差 - 和 _ 的服务器名视为同一个：my_srv 与已有的 my-srv 冲突", 'mcp.error.piNameConflict{"id":"my_srv","other":"my-srv"}'],
    ["MCP 校验失败: MCP 服务器连接定义必须为 JSON 对象", "mcp.error.jsonInvalid"],
    ["MCP 校验失败: MCP 服务器定义必须为 JSON 对象", "mcp.error.jsonInvalid"],
    ["MCP 校验失败: OpenCode MCP spec must be a JSON object", "mcp.error.jsonInvalid"],
    ["MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段", "mcp.error.commandRequired"],
    ["MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段", "mcp.wizard.urlRequired"],
  ])("%s", (text, key) => expect(keyOf(text)).toContain(key));
});

describe("a partial import", () => {
  const skip = (app: string, count: number, ids: string[]) =>
    `${app}: Imported ${count} ${app} MCP servers; skipped ${ids.map((id) => `'${id}': conflicts with an existing server`).join("; ")}. Native configurations were preserved.`;
  it.each([
    ["only skipped servers", `已导入 2 个，部分应用导入失败: ${skip("omp", 1, ["docs-search", "web"])}; ${skip("pi", 0, ["docs-search"])}`,
      { imported: 3, skipped: 3, skipReasons: 2, failures: [] }],
    ["a skip beside an unreadable file", `已导入 0 个，部分应用导入失败: codex: 解析 config.toml 失败: line 4; ${skip("omp", 0, ["a"])}`,
      { imported: 0, skipped: 1, skipReasons: 1, failures: ["codex: 解析 config.toml 失败: line 4"] }],
    ["a plain failure", "MCP 校验失败: bad", null],
  ])("%s", (_name, text, expected) => {
    const got = readPartialImport(text);
    if (expected === null) return expect(got).toBeNull();
    expect(got && { ...got, skipReasons: got.skipReasons.length }).toEqual(expected);
  });
});

describe("a delete that some clients' files stopped", () => {
  const head = "MCP 服务器 'fetch' 已从其他应用移除，但以下应用的文件未能改动（修好后再删除一次即可）: ";
  const opencode = "配置错误: Invalid OpenCode config /home/u/.config/opencode/opencode.json: 配置错误: Failed to parse JSONC config: trailing characters at line 9 column 1";
  const hermes = "配置错误: Failed to serialize YAML section 'mcp_servers'; kept: a";
  it.each([
    ["one client", `${head}opencode: ${opencode}`, [["opencode", opencode]]],
    ["two clients, a reason holding \"; \"", `${head}opencode: ${opencode}; hermes: ${hermes}`, [["opencode", opencode], ["hermes", hermes]]],
    ["another failure", `MCP 校验失败: ${opencode}`, null],
  ])("%s", (_name, text, expected) => {
    const got = readIncompleteDelete(text);
    if (expected === null) return expect(got).toBeNull();
    expect(got).toEqual({ id: "fetch", failures: (expected as string[][]).map(([app, error]) => ({ app, error })) });
  });

  // Each client's reason reaches a page in any language in its words, not as Chinese.
  it.each(["en", "ja", "ru"])("OpenCode's file that does not parse, in %s", (lang) => {
    const keyOf = (text: string) => localizeError(text, lang, (key, params) => `${key}${params ? JSON.stringify(params) : ""}`);
    expect(keyOf(opencode)).toBe('appErrors.fileInvalidAt{"file":"opencode.json","format":"JSON","line":"9","column":"1"}');
  });
});

describe("a column action", () => {
  const row = (id: string, gemini: boolean): McpServer => ({ id, name: id, server: { command: "npx" }, apps: { gemini } });
  // b's switch-on failed (flagged on, not in the file), d's switch-off failed (flagged off, still in the file).
  const rows = [row("a", false), row("b", true), row("c", true), row("d", false)];
  const failed = (s: McpServer) => s.id === "b" || s.id === "d";
  it.each([
    [true, ["a", "b", "d"]],
    [false, ["b", "c", "d"]],
  ])("enabled=%s writes the rows whose flag differs and the failed ones", (enabled, ids) =>
    expect(columnTargets(rows, "gemini", enabled, failed).map((s) => s.id)).toEqual(ids));
});

describe("a row action", () => {
  // Gemini's switch-on failed (flagged on, not in the file), OpenCode's switch-off failed (flagged off, still in the file).
  const server: McpServer = { id: "a", name: "a", server: { command: "npx" }, apps: { claude: true, gemini: true, codex: false, opencode: false } };
  const failed = (app: McpAppId) => app === "gemini" || app === "opencode";
  const columns: McpAppId[] = ["claude", "codex", "gemini", "opencode"];
  it.each([
    [true, ["codex", "gemini", "opencode"]],
    [false, ["claude", "gemini", "opencode"]],
  ])("enabled=%s writes the shown apps whose flag differs and the failed ones", (enabled, apps) =>
    expect(rowTargets(server, columns, enabled, failed)).toEqual(apps));
});
