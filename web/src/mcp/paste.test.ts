import { describe, expect, it } from "vitest";
import { formFromSpec } from "./logic";
import {
  docsLinkOf, MASK, MCP_TEMPLATES, parseDefinitionJson, recognisePaste, definitionJsonText, splitTags, templateServer, uniqueName,
} from "./paste";

describe("the paste box", () => {
  it.each([
    ["mcpServers", '{"mcpServers": {"a": {"command": "npx", "args": ["-y", "x"]}}}', "mcpServers",
      [{ name: "a", definition: { command: "npx", args: ["-y", "x"], type: "stdio" } }]],
    ["OpenCode local and remote", '{"mcp": {"l": {"type": "local", "command": ["uvx", "srv", "--v"], "environment": {"K": "1"}},'
      + ' "r": {"type": "remote", "url": "https://r.example/mcp", "headers": {"A": "b"}, "enabled": true}}}', "opencode",
      [{ name: "l", definition: { type: "stdio", command: "uvx", args: ["srv", "--v"], env: { K: "1" } } },
        { name: "r", definition: { type: "http", url: "https://r.example/mcp", headers: { A: "b" } } }]],
    ["Codex JSON with http_headers", '{"mcp_servers": {"c": {"url": "https://c.example/mcp", "http_headers": {"X": "y"}}}}', "codex",
      [{ name: "c", definition: { url: "https://c.example/mcp", type: "http", headers: { X: "y" } } }]],
    ["Codex TOML with typographic quotes", "[mcp_servers.t]\ncommand = “npx”\nargs = [\"-y\", \"t\"]\n", "codexToml",
      [{ name: "t", definition: { command: "npx", args: ["-y", "t"], type: "stdio" } }]],
    ["Codex JSON with both header keys: http_headers stays as it is", '{"mcp_servers": {"c": {"url": "https://c/m", "headers": {"A": "1"}, "http_headers": {"X": "y"}}}}',
      "codex", [{ name: "c", definition: { url: "https://c/m", type: "http", headers: { A: "1" }, http_headers: { X: "y" } } }]],
    ["a single server, streamable-http", '{"type": "streamable-http", "url": "https://s.example/mcp"}', "single",
      [{ name: null, definition: { type: "http", url: "https://s.example/mcp" } }]],
    ["a named map without braces and with a trailing comma", '"n1": {"command": "a"}, "n2": {"url": "https://n.example/sse", "type": "sse"},',
      "named", [{ name: "n1", definition: { command: "a", type: "stdio" } }, { name: "n2", definition: { url: "https://n.example/sse", type: "sse" } }]],
  ])("%s", (_, text, format, items) => expect(recognisePaste(text)).toEqual({ format, items }));

  it.each([["empty", "  "], ["prose", "hello"], ["an object of no known shape", '{"theme": "dark"}'], ["broken TOML", "[mcp_servers.x\n"],
    ["a table header that does not start its line", '  [mcp_servers.x]\ncommand = "npx"\n']])(
    "gives nothing for %s", (_, text) => expect(recognisePaste(text)).toBeNull());
});

describe("JSON mode", () => {
  const form = formFromSpec({ type: "stdio", command: "npx", env: { TOKEN: "secret" } });

  it("masks values unless shown, and a masked value reads back as the form's", () => {
    const masked = definitionJsonText(form, false);
    expect(masked).not.toContain("secret");
    expect(masked).toContain(MASK);
    expect(definitionJsonText(form, true)).toContain("secret");
    const back = parseDefinitionJson(masked.replace('"npx"', '"uvx"'), form);
    expect(back).toEqual({ form: formFromSpec({ type: "stdio", command: "uvx", env: { TOKEN: "secret" } }) });
  });

  it.each([
    ["a renamed key that still holds the mask", () => definitionJsonText(form, false).replace('"TOKEN"', '"TOKEN2"'), { error: "masked", key: "TOKEN2" }],
    ["an array", () => "[1]", { error: "notObject" }],
    ["a syntax error on line 3", () => '{\n  "command": "x",\n  oops\n}', { error: "syntax", line: 3 }],
  ])("refuses %s", (_, text, result) => expect(parseDefinitionJson(text(), form)).toMatchObject(result));
});

describe("templates and links", () => {
  it("runs npx through cmd /c on Windows only", () => {
    const context7 = MCP_TEMPLATES.find((t) => t.id === "context7")!;
    expect(templateServer(context7, false)).toEqual({ type: "stdio", command: "npx", args: ["-y", "@upstash/context7-mcp"] });
    expect(templateServer(context7, true)).toEqual({ type: "stdio", command: "cmd", args: ["/c", "npx", "-y", "@upstash/context7-mcp"] });
    expect(templateServer(MCP_TEMPLATES.find((t) => t.id === "fetch")!, true).command).toBe("uvx");
  });

  it("makes names unique, splits tags and picks the docs link in order", () => {
    expect(uniqueName("fetch", ["fetch", "fetch-1"])).toBe("fetch-2");
    expect(uniqueName("time", ["fetch"])).toBe("time");
    expect(splitTags(" a, b，,c ")).toEqual(["a", "b", "c"]);
    expect(docsLinkOf({ id: "mine", homepage: "https://h.example" })).toBe("https://h.example");
    expect(docsLinkOf({ id: "mine", docs: "https://d.example", homepage: "https://h.example" })).toBe("https://d.example");
    expect(docsLinkOf({ id: "context7" })).toBe(MCP_TEMPLATES.find((t) => t.id === "context7")!.docs);
    expect(docsLinkOf({ id: "mine" })).toBeNull();
  });
});
