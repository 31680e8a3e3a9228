import { describe, expect, it } from "vitest";
import {
  contextWindow1M, readAgentsKey, remoteCompaction, repairQuotes, setAgentsKey, setContextWindow1M, setProviderDisplayName,
  setThreadLimit, threadLimitInput, multiAgentTotal, readThreadLimit,
  canonicalName, currentProviderId, parseToml, readBaseUrl, readBearerToken, readModel, setBaseUrl, setBearerToken,
  setModel, setSubagentModel, setTopLevelInteger, setWireApi, tomlError, quote,
} from "./codexToml";

const COMMENTED = `# my own notes about codex
model_provider = "relay" # the relay I use
model = "gpt-5"

[model_providers.relay]
name = "Relay"   # shown in codex
base_url = "https://old.example/v1"
wire_api = "responses"

[mcp_servers.docs]
command = "docs"
[mcp_servers.docs.env]
base_url = "https://mcp.example"

[notes]
text = """
base_url = "not a key"
[not.a.table]
"""
`;

describe("codex config text: reading", () => {
  it.each([
    ["the current provider's table", COMMENTED, "https://old.example/v1"],
    ["a top-level line without a provider", 'base_url = "https://top.example"\n', "https://top.example"],
    ["a single stray line elsewhere", '[profile]\nbase_url = "https://stray.example"\n', "https://stray.example"],
    ["never an MCP server table", '[mcp_servers.x]\nbase_url = "https://mcp.example"\n', ""],
    ["never inside a multi-line string", 'x = """\nbase_url = "https://in.string"\n"""\n', ""],
  ])("base URL from %s", (_name, text, expected) => {
    expect(readBaseUrl(text)).toBe(expected);
  });

  it.each([
    ["a long escape", 'base_url = "https://relay.example/\\U0001F600"\n', "https://relay.example/😀"],
    ["a literal tab beside an escape", 'base_url = "https://relay.example/a\tb\\u0063"\n', "https://relay.example/a\tbc"],
    ["a literal string, backslashes its own", "base_url = 'C:\\relay\\v1'\n", "C:\\relay\\v1"],
  ])("a value's line is read as TOML reads the string: %s", (_name, text, expected) => {
    expect(readBaseUrl(text)).toBe(expected);
    // The same when the rest of the text does not parse, and for the other keys read by line.
    expect(readBaseUrl(`${text}[[[\n`)).toBe(expected);
    expect(readModel(text.replace("base_url", "model"))).toBe(expected);
    // Written back as read, the value is the same string (an endpoint without its blanks): no backslash doubled.
    expect(parseToml(setBaseUrl(text, readBaseUrl(text)))?.model_providers)
      .toEqual({ custom: { name: "custom", wire_api: "responses", base_url: expected.replace(/\s/g, "") } });
  });

  it("reads the provider and the top-level model, and canonicalises dotted names", () => {
    expect(currentProviderId(COMMENTED)).toBe("relay");
    expect(readModel(COMMENTED)).toBe("gpt-5");
    // A text that does not parse still names its provider by its first top-level line.
    expect(currentProviderId("model_provider = 'x'\n[[[")).toBe("x");
    expect(canonicalName(' model_providers . "my.relay" ')).toBe('model_providers."my.relay"');
    expect(canonicalName('a."b"')).toBe("a.b");
    // TOML's long escape names the same table as the character itself.
    expect(canonicalName('model_providers."r\\U000000e9lay"')).toBe(canonicalName('model_providers."rélay"'));
    expect(canonicalName('a."\\U00000062"')).toBe("a.b");
  });
});

describe("codex config text: writing keeps every other line", () => {
  it("replaces the endpoint in the provider's table and touches nothing else", () => {
    const out = setBaseUrl(COMMENTED, " https://new.example/v1 ");
    expect(out).toBe(COMMENTED.replace("https://old.example/v1", "https://new.example/v1"));
    expect(readBaseUrl(out)).toBe("https://new.example/v1");
  });

  it("removes white space inside the endpoint and removes the line when cleared", () => {
    expect(readBaseUrl(setBaseUrl(COMMENTED, "https://a .example"))).toBe("https://a.example");
    const cleared = setBaseUrl(COMMENTED, "");
    expect(cleared).not.toContain("old.example");
    expect(cleared).toContain('base_url = "https://mcp.example"');
    expect(cleared).toContain('base_url = "not a key"');
  });

  it("adds the endpoint at the end of the provider's table, or creates the table", () => {
    const noUrl = 'model_provider = "r"\n\n[model_providers.r]\nname = "r"\n\n[other]\nx = 1\n';
    expect(setBaseUrl(noUrl, "https://x.example")).toBe(
      'model_provider = "r"\n\n[model_providers.r]\nname = "r"\nbase_url = "https://x.example"\n\n[other]\nx = 1\n');
    const noTable = 'model_provider = "r"\n';
    expect(parseToml(setBaseUrl(noTable, "https://x.example"))).toEqual({
      model_provider: "r", model_providers: { r: { base_url: "https://x.example" } },
    });
  });

  it("converts a text without a provider into a custom provider", () => {
    const out = setBaseUrl('model = "gpt-5"\n', "https://x.example");
    expect(parseToml(out)).toEqual({
      model_provider: "custom", model: "gpt-5",
      model_providers: { custom: { name: "custom", wire_api: "responses", base_url: "https://x.example" } },
    });
  });

  it("keeps the empty lines inside a multi-line string while tidying those outside it", () => {
    const text = 'model = "a"\n\n\n\nnote = """\nfirst\n\n\n\nlast\n"""\n';
    const out = setModel(text, "b");
    expect(out).toBe('model = "b"\n\nnote = """\nfirst\n\n\n\nlast\n"""\n');
    expect(parseToml(out)?.note).toBe("first\n\n\n\nlast\n");
  });

  // A text ending in a line feed still ends in one, and gains no empty line of ours before the line.
  it.each([
    ["the model", () => setModel('model_reasoning_effort = "high"\n', "m"), 'model_reasoning_effort = "high"\nmodel = "m"\n'],
    ["a top-level integer", () => setTopLevelInteger("a = 1\n", "model_context_window", 5), "a = 1\nmodel_context_window = 5\n"],
    ["the provider's new table", () => setBaseUrl('model_provider = "r"\n', "https://x.example"),
      'model_provider = "r"\n\n[model_providers.r]\nbase_url = "https://x.example"\n'],
    ["the custom provider made from a text without one", () => setBaseUrl('model = "gpt-5"\n', "https://x.example"),
      'model_provider = "custom"\nmodel = "gpt-5"\n\n[model_providers.custom]\nname = "custom"\nwire_api = "responses"\nbase_url = "https://x.example"\n'],
  ])("writes %s into a text without tables at its end", (_what, write, expected) => {
    expect(write()).toBe(expected);
  });

  it("converts a text holding a nan into a custom provider too: the nan is the same value after the change", () => {
    const parsed = parseToml(setBaseUrl('model = "gpt-5"\nratio = nan\n', "https://x.example"));
    expect(parsed?.model_provider).toBe("custom");
    expect(parsed?.base_url).toBeUndefined();
    expect(Number.isNaN(parsed?.ratio)).toBe(true);
  });

  it("sets, inserts and removes the model; sets the wire API in the provider's table", () => {
    expect(setModel(COMMENTED, "gpt-6\u0007 ")).toBe(COMMENTED.replace('model = "gpt-5"', 'model = "gpt-6"'));
    // A pasted next-line or other C1 control is no part of a model name either.
    expect(setModel(COMMENTED, "\u0085gpt-\u009b6\u0080")).toBe(COMMENTED.replace('model = "gpt-5"', 'model = "gpt-6"'));
    expect(setModel('model_provider = "r"\n[model_providers.r]\n', "m")).toBe('model_provider = "r"\nmodel = "m"\n[model_providers.r]\n');
    expect(setModel(COMMENTED, "")).not.toMatch(/^model = /m);
    // Above the first table goes the line alone: no blank line of ours is added around it.
    for (const [out, want] of [
      [setModel("# mine\n[t]\na = 1\n", "m"), '# mine\nmodel = "m"\n[t]\na = 1\n'],
      [setWireApi("a = 1\n\n[t]\n", "chat"), 'a = 1\n\nwire_api = "chat"\n[t]\n'],
      [setTopLevelInteger("[t]\n", "model_context_window", 5), "model_context_window = 5\n[t]\n"],
    ]) expect(out).toBe(want);
    expect(setWireApi(COMMENTED, "chat")).toBe(COMMENTED.replace('wire_api = "responses"', 'wire_api = "chat"'));
  });

  it("writes the sub-agent model without control characters, C1 included, as the main model is written", () => {
    const text = setSubagentModel(COMMENTED, "\u0085sub\u0007-\u009bm\u0080");
    expect(readAgentsKey(text, "default_subagent_model")).toBe("sub-m");
    expect(parseToml(text)?.model).toBe("gpt-5");
    expect(readAgentsKey(setSubagentModel(text, "\u0085"), "default_subagent_model")).toBe("");
  });

  it("changes only an existing bearer-token line, keeping its comment", () => {
    const text = 'model_provider = "r"\n[model_providers.r]\nexperimental_bearer_token = \'old\' # key\n';
    expect(readBearerToken(text)).toBe("old");
    expect(setBearerToken(text, 'n"w')).toBe('model_provider = "r"\n[model_providers.r]\nexperimental_bearer_token = "n\\"w" # key\n');
    expect(setBearerToken(text, "")).toBe('model_provider = "r"\n[model_providers.r]\n');
    expect(setBearerToken(COMMENTED, "sk")).toBe(COMMENTED);
  });

  it.each([
    ["a dotted key of the provider", 'model_provider = "r"\nmodel_providers.r.experimental_bearer_token = "dotted"\n', "dotted"],
    ["the top level when the provider is built in", 'model_provider = "openai"\nexperimental_bearer_token = "top"\n' +
      '[model_providers.openai]\nexperimental_bearer_token = "own"\n', "top"],
    ["its table's line when the text does not parse", 'model_provider = "r"\n[model_providers.r]\nexperimental_bearer_token = "line"\n[[[\n', "line"],
  ])("reads the bearer token from %s", (_name, text, expected) => {
    expect(readBearerToken(text)).toBe(expected);
  });

  it("writes values with the short escapes and every other control character as \\u and four hex digits", () => {
    expect(quote('a"b\\c\b\t\n\f\r')).toBe('"a\\"b\\\\c\\b\\t\\n\\f\\r"');
    expect(quote("x\u0001\u001f\u007f\u0085\u009fy\u00a0é")).toBe('"x\\u0001\\u001f\\u007f\\u0085\\u009fy\u00a0é"');
    // What is written reads back as the value that was given.
    const text = setAgentsKey("", "default_subagent_model", "m\u0085\u0007");
    expect(text).toContain('"m\\u0085\\u0007"');
    expect(readAgentsKey(text, "default_subagent_model")).toBe("m\u0085\u0007");
  });

  it("reports a parse error with the parser's message", () => {
    expect(tomlError(COMMENTED)).toBeNull();
    expect(tomlError('model = "unterminated\n')).toEqual(expect.any(String));
  });
});

describe("codex config text written on Windows (lines ending in CR LF)", () => {
  // Each line keeps its carriage return: a comment there still ends the line it is on.
  const CRLF = COMMENTED.replace(/\n/g, "\r\n");
  const HEADED = 'model_provider = "relay"\r\n\r\n[model_providers.relay] # mine\r\nbase_url = "https://a.example" # old\r\n';

  it("reads a commented table header and a commented key line as such", () => {
    expect(readBaseUrl(HEADED)).toBe("https://a.example");
    expect(readModel('model = "gpt-5" # default\r\n[x]\r\n')).toBe("gpt-5");
  });

  type Parsed = Record<string, Record<string, Record<string, unknown>>>;
  it.each([
    ["the model", 'model = "gpt-5" # default\r\n\r\n[x]\r\n', (t: string) => setModel(t, "gpt-6"), (p: Parsed) => p.model, "gpt-6"],
    ["the endpoint under a commented header", HEADED, (t: string) => setBaseUrl(t, "https://b.example"),
      (p: Parsed) => p.model_providers.relay.base_url, "https://b.example"],
    ["the wire API under a commented header", HEADED.replace("base_url", "wire_api"), (t: string) => setWireApi(t, "responses"),
      (p: Parsed) => p.model_providers.relay.wire_api, "responses"],
    ["the provider's display name", CRLF, (t: string) => setProviderDisplayName(t, true), (p: Parsed) => p.model_providers.relay.name, "OpenAI"],
  ])("replaces %s on its commented line instead of adding a second one", (_what, text, write, read, expected) => {
    const parsed = parseToml(write(text));
    expect(parsed).not.toBeNull();
    expect(read(parsed as Parsed)).toBe(expected);
  });
});

describe("codex config text: quotes, agents and switches", () => {
  it("straightens typographic quotes around strings and leaves comments alone", () => {
    const text = "model = “gpt-5” # he said “hi”\nname = ‘x’\n";
    const out = repairQuotes(text);
    expect(out).toBe('model = "gpt-5" # he said “hi”\nname = \'x\'\n');
    expect(parseToml(out)).toEqual({ model: "gpt-5", name: "x" });
    expect(repairQuotes('model = "plain"\n')).toBe('model = "plain"\n');
    // An escaped typographic quote inside a multi-line string becomes an escaped straight one.
    expect(repairQuotes('x = """a \\” b"""\n')).toBe('x = """a \\" b"""\n');
    expect(parseToml(repairQuotes('x = “““a \\” b”””\n'))).toEqual({ x: 'a " b' });
  });

  // The text ends right after the closing quote (no final line feed): nothing follows to be a quote.
  it.each([
    ['# “\nx = ""', '# “\nx = ""', { x: "" }],
    ["# ‘\nx = ''", "# ‘\nx = ''", { x: "" }],
    ['# “\nx = """abc"""', '# “\nx = """abc"""', { x: "abc" }],
    ["x = “““abc”””", 'x = """abc"""', { x: "abc" }],
  ])("a string closing at the very end of %j is repaired as such", (text, repaired, parsed) => {
    expect(repairQuotes(text)).toBe(repaired);
    expect(parseToml(repairQuotes(text))).toEqual(parsed);
  });

  // Valid TOML whose strings hold typographic quotes is Codex's text as it stands.
  it.each([
    ['x = "“"\nmodel = "m"\n'],
    ['x = "“”"\n'],
    ["x = '’'\n"],
    ['developer_instructions = """Say “hi”"""\n'],
    ["x = '''it’s’’’'''\n"],
  ])("keeps the valid text %j as written", (text) => {
    expect(repairQuotes(text)).toBe(text);
  });

  it("leaves a line as written when its one-line string meets the line break, a backslash before it included", () => {
    // The string never closed on its line: the next line's quote is no closing one.
    const text = "a = “x\\\nb = ”\n";
    expect(repairQuotes(text)).toBe(text);
    expect(repairQuotes("a = “x\nb = ‘y’\n")).toBe("a = “x\nb = 'y'\n");
  });

  it.each([["12a34", "1234"], ["123456", "1234"], ["", ""]])("thread limit field %j keeps %j", (typed, kept) => {
    expect(threadLimitInput(typed)).toBe(kept);
  });

  it("writes the thread limit under the name agents already uses; empty removes the table it leaves empty", () => {
    const old = "[agents]\nmax_threads = 2\n";
    expect(setThreadLimit(old, "8")).toBe("[agents]\nmax_threads = 8\n");
    const fresh = setThreadLimit('model = "m"\n', "4");
    expect(readAgentsKey(fresh, "max_concurrent_threads_per_session")).toBe("4");
    expect(setThreadLimit(fresh, "")).toBe('model = "m"\n');
    expect(readAgentsKey(setAgentsKey(fresh, "default_subagent_model", "sub"), "default_subagent_model")).toBe("sub");
  });

  it("reads agents keys by line, bare or quoted, when the text does not parse", () => {
    const broken = '[agents]\n"default_subagent_model" = \'sub\'\nmax_threads = 6\n[[[\n';
    expect(readAgentsKey(broken, "default_subagent_model")).toBe("sub");
    expect(readThreadLimit(broken)).toBe("6");
    // A "#" inside the quoted value is no comment.
    expect(readAgentsKey('[agents]\ndefault_subagent_model = "team#2" # ours\n[[[\n', "default_subagent_model")).toBe("team#2");
    expect(readAgentsKey("[agents]\ndefault_subagent_reasoning_effort = 'a#b'\n[[[\n", "default_subagent_reasoning_effort")).toBe("a#b");
  });

  it.each([
    ["[agents]\nmax_concurrent_threads_per_session = 3\nmax_threads = 9\n", "3"],
    ["[agents]\nmax_concurrent_threads_per_session = 0\nmax_threads = 9\n", "9"],
    ["[agents]\nmax_threads = \"many\"\n", ""],
    // A limit written as text is no integer, parsed or read by line.
    ["[agents]\nmax_concurrent_threads_per_session = \"4\"\nmax_threads = 2\n", "2"],
    ["[agents]\nmax_threads = '4'\n[[[\n", ""],
    ["[agents]\nmax_threads = 2.5\n", ""],
  ])("the thread limit of %j is %j", (text, limit) => {
    expect(readThreadLimit(text)).toBe(limit);
  });

  it.each([
    ["[features.multi_agent_v2]\nmax_concurrent_threads_per_session = 12\n", 12],
    ["[agents]\nmax_concurrent_threads_per_session = 12\n", null],
    ["[features.multi_agent_v2]\nmax_concurrent_threads_per_session = 0\n", null],
    ["[features.multi_agent_v2\n", null],
  ])("the multi-agent total that overrides the thread limit in %j", (text, total) => {
    expect(multiAgentTotal(text)).toBe(total);
  });

  it("1M sets the window and keeps an existing compaction limit; off removes both", () => {
    const withLimit = 'model_auto_compact_token_limit = 500000\n[x]\n';
    const on = setContextWindow1M(withLimit, true);
    expect(parseToml(on)).toEqual({ model_auto_compact_token_limit: 500000, model_context_window: 1000000, x: {} });
    expect(contextWindow1M(on)).toBe(true);
    expect(parseToml(setContextWindow1M('[x]\n', true))).toMatchObject({ model_auto_compact_token_limit: 900000 });
    expect(parseToml(setContextWindow1M(on, false))).toEqual({ x: {} });
  });

  it("remote compaction names the provider OpenAI, off gives its own name back", () => {
    const text = 'model_provider = "relay"\n[model_providers.relay]\nname = "Relay"\n';
    const on = setProviderDisplayName(text, true);
    expect(remoteCompaction(on)).toBe(true);
    expect(setProviderDisplayName(on, false, "Relay")).toBe(text);
    expect(setProviderDisplayName('model_provider = "openai"\n', true)).toBe('model_provider = "openai"\n');
  });
});
