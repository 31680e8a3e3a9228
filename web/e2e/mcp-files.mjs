// End to end through the bridge: the real executable on a throwaway home holding hand-written
// files of all thirteen MCP clients. Three servers (stdio with arguments and environment, HTTP
// with headers, SSE) are added once for every client, switched off for one client, and
// deleted; after each step each client's file holds the servers in its own form and every
// byte the servers do not own is as it was (comments, order, the user's own servers).
//
// Where a client's own command line is installed (tests/fixtures/mcp-clients, from the npm
// registry), it lists the servers from the same home to show that it reads what was written.
//
// usage: node e2e/mcp-files.mjs <path to quvixhub>
import { execFileSync } from "node:child_process";
import { request } from "node:http";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parse as parseToml } from "smol-toml";
import { assert, freshHome, homes, startApp, stopApp } from "./harness.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const CLIENT_CLIS = join(HERE, "..", "..", "tests", "fixtures", "mcp-clients", "node_modules", ".bin");

// ---- the clients' files as a user would have them ------------------------------------------

const FILES = {
  claude: [".claude.json", `{
  "numStartups": 41,
  "theme": "dark",
  "mcpServers": {
    "my-own": {
      "type": "stdio",
      "command": "/opt/tools/my-mcp",
      "args": ["--verbose"],
      "env": {}
    }
  },
  "projects": {
    "/home/me/work": {
      "allowedTools": []
    }
  }
}
`],
  codex: [".codex/config.toml", `# My Codex settings, edited by hand.
model = "gpt-5-codex"   # the default model
approval_policy = "on-request"

[mcp_servers.my-own]
# kept for the docs project
command = "/opt/tools/my-mcp"
args = ["--verbose"]

[profiles.fast]
model = "gpt-5-mini"
`],
  // Strict JSON (Gemini CLI takes no comments here): laid out by hand instead.
  gemini: [".gemini/settings.json", `{
  "theme":   "GitHub",
  "mcpServers": {
    "my-own": {
      "command": "/opt/tools/my-mcp",
      "args": [ "--verbose" ],
      "timeout": 30000,
      "description": "my helper"
    }
  },
  "selectedAuthType": "oauth-personal"
}
`],
  grokbuild: [".grok/config.toml", `# Grok Build
default_model = "grok-code-fast-1"

[mcp_servers.my-own]
command = "/opt/tools/my-mcp"   # local helper
args = ["--verbose"]
`],
  opencode: [".config/opencode/opencode.json", `{
  "$schema": "https://opencode.ai/config.json",
  // my servers
  "mcp": {
    "my-own": {
      "type": "local",
      "command": ["/opt/tools/my-mcp", "--verbose"],
      "enabled": true
    }
  },
  "theme": "opencode"
}
`],
  hermes: [".hermes/config.yaml", `# Hermes agent settings
model:
  default: anthropic/claude-sonnet-4   # main model
  provider: openrouter

mcp_servers:
  my-own:
    command: /opt/tools/my-mcp
    args:
      - --verbose

terminal:
  backend: local   # run commands here
`],
  pi: [".pi/agent/mcp.json", `{
  "mcpServers": {
    "my-own": {
      "command": "/opt/tools/my-mcp",
      "args": [
        "--verbose"
      ]
    }
  }
}`],
  mcode: [".minimax/mcp.json", `{
  "mcpServers": {
    "my-own": {
      "command": "/opt/tools/my-mcp",
      "args": [
        "--verbose"
      ]
    }
  }
}`],
  kimi: [".kimi-code/mcp.json", `{
  "mcpServers": {
    "my-own": {
      "command": "/opt/tools/my-mcp",
      "args": [
        "--verbose"
      ]
    }
  }
}`],
  dsh: [".dsh/profiles/web/varivi.patch.yml", `# DeepSeek Harness web profile patch, by hand
- name: "@deepseek-ai/dsh-web-search"   # search plugin
  config:
    engine: duckduckgo
`],
  agy: [".gemini/config/mcp_config.json", `{
  "mcpServers": {
    "my-own": {
      "command": "/opt/tools/my-mcp",
      "args": [
        "--verbose"
      ]
    }
  }
}`],
  omp: [".omp/agent/mcp.json", `{
  "mcpServers": {
    "my-own": {
      "command": "/opt/tools/my-mcp",
      "args": [
        "--verbose"
      ]
    }
  }
}
`],
  copilot: [".copilot/mcp-config.json", `{
  "mcpServers": {
    "my-own": {
      "type": "local",
      "command": "/opt/tools/my-mcp",
      "args": [
        "--verbose"
      ],
      "tools": [
        "*"
      ]
    }
  }
}`],
};
// DeepSeek Harness takes every server into each of its profiles.
const DSH_DESKTOP = ".dsh/profiles/desktop/varivi.patch.yml";
// Files beside them that make a client count as present, and that must stay as they are.
const OTHER_FILES = {
  ".gemini/antigravity-cli/settings.json": "{}\n",
  [DSH_DESKTOP]: "# desktop profile\n[]\n",
  ".kimi-code/config.toml": "# Kimi Code\ndefault_model = \"kimi-k2\"\n",
  ".minimax/config.yaml": "# mcode\nmodel: MiniMax-M2\n",
};
const APPS = Object.keys(FILES);

// ---- the servers ------------------------------------------------------------------------------

const STDIO = { id: "everything-local", server: { type: "stdio", command: "npx", args: ["-y", "@modelcontextprotocol/server-everything", "stdio"], env: { API_TOKEN: "tok-123", LOG: "a \"quoted\" value # not a comment" } } };
const HTTP = { id: "docs-http", server: { type: "http", url: "https://mcp.example.com/mcp", headers: { Authorization: "Bearer abc", "X-Team": "core" } } };
const SSE = { id: "events-sse", server: { type: "sse", url: "https://sse.example.com/sse" } };
const SSE_REFUSED = ["pi", "agy", "dsh"]; // they take stdio and streamable HTTP only

const allApps = (on, except = []) => Object.fromEntries(
  ["claude", "codex", "gemini", "opencode", "openclaw", "grokbuild", "hermes", "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot"]
    .map((a) => [a, on && a !== "openclaw" && !except.includes(a)]));
const record = (s, apps) => ({ id: s.id, name: s.id, server: s.server, apps, tags: [] });

// ---- reading each client's form -----------------------------------------------------------------

const read = (home, app) => readFileSync(join(home, FILES[app][0]), "utf8");
const stripComments = (t) => t.replace(/^\s*\/\/.*$/gm, "");

// The entry of `id` in the client's file, in a shape common enough to compare: a JSON object
// for the JSON and TOML files, the text of the entry for the YAML ones.
function entryOf(home, app, id) {
  const text = read(home, app);
  switch (app) {
    case "codex": case "grokbuild": return parseToml(text).mcp_servers?.[id];
    case "opencode": return JSON.parse(stripComments(text)).mcp?.[id];
    case "gemini": return JSON.parse(stripComments(text)).mcpServers?.[id];
    case "hermes": {
      const m = text.match(new RegExp(`^  ${id}:\\n((?:    .*\\n|\\s*\\n)*)`, "m"));
      return m?.[1];
    }
    case "dsh": {
      const at = text.indexOf(`serverName: ${id}`) >= 0 ? text.indexOf(`serverName: ${id}`) : text.indexOf(`serverName: "${id}"`);
      return at >= 0 ? text : undefined;
    }
    default: return JSON.parse(text).mcpServers?.[id];
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// What each client's entry must say for each server.
function checkEntry(home, app, s) {
  const e = entryOf(home, app, s.id);
  assert(e !== undefined, `${app}: ${s.id} is not in ${FILES[app][0]}\n${read(home, app)}`);
  const sp = s.server;
  const where = `${app}: ${s.id} in ${FILES[app][0]}: ${typeof e === "string" ? e : JSON.stringify(e)}`;
  if (app === "hermes") {
    const has = (k, v) => new RegExp(`^\\s*${k}: "?${v.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"?$`, "m").test(e);
    if (sp.command) assert(has("command", sp.command) && has("API_TOKEN", "tok-123") && /^\s*- "?stdio"?$/m.test(e), where);
    else assert(has("url", sp.url) && (!sp.headers || has("Authorization", "Bearer abc")), where);
    return;
  }
  if (app === "dsh") {
    assert(read(home, app).includes(s.id), where);
    return;
  }
  if (app === "opencode") {
    if (sp.command) assert(e.type === "local" && same(e.command, [sp.command, ...sp.args]) && same(e.environment, sp.env), where);
    else assert(e.type === "remote" && e.url === sp.url && (sp.headers ? same(e.headers, sp.headers) : true), where);
    return;
  }
  if (app === "gemini") {
    if (sp.command) assert(e.command === sp.command && same(e.args, sp.args) && same(e.env, sp.env), where);
    else if (sp.type === "http") assert(e.httpUrl === sp.url && same(e.headers, sp.headers), where);
    else assert(e.url === sp.url, where);
    return;
  }
  if (sp.command) {
    assert(e.command === sp.command && same(e.args, sp.args) && same(e.env, sp.env), where);
  } else {
    const url = e.url ?? e.serverUrl ?? e.httpUrl;
    assert(url === sp.url, where);
    if (sp.headers) assert(same(e.headers ?? e.http_headers, sp.headers), where);
  }
  if (app === "copilot" && sp.command) assert(e.type === "local" || e.type === "stdio", where);
}

// The servers the program owns, taken out of a client file's text, give back the user's own
// file; for the JSON files rewritten whole, the parsed document without those servers.
function checkUserBytesKept(home, app, before, ids) {
  const now = read(home, app);
  const [path] = FILES[app];
  if (["pi", "mcode", "kimi", "agy", "omp", "copilot"].includes(app)) {
    // Rewritten whole in the client's own form: the user's members keep their values and order.
    const a = JSON.parse(before);
    const b = JSON.parse(now);
    for (const id of ids) delete b.mcpServers?.[id];
    assert(same(a, b), `${app}: ${path} changed outside the servers:\nbefore ${before}\nnow ${now}`);
    return;
  }
  // Edited in place: every line of the user's file is still there, in order.
  const lines = before.split("\n");
  let at = 0;
  for (const line of now.split("\n")) if (at < lines.length && line === lines[at]) at++;
  assert(at === lines.length, `${app}: ${path} lost or moved the user's line ${JSON.stringify(lines[at])}:\n${now}`);
}

// ---- the bridge -----------------------------------------------------------------------------------

// One connection per call: a kept-alive socket the program closed while a client's own command
// ran would fail the next call.
function call(app, command, args = {}) {
  const body = JSON.stringify(args);
  return new Promise((resolve, reject) => {
    const req = request({
      host: "127.0.0.1", port: app.port, path: `/ipc/${command}`, method: "POST", agent: false,
      headers: { Authorization: `Bearer ${app.token}`, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
    }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => {
        let parsed = null;
        try {
          parsed = JSON.parse(text);
        } catch {
          parsed = text;
        }
        resolve({ status: res.statusCode, body: parsed });
      });
    });
    req.on("error", reject);
    req.end(body);
  });
}
async function ok(app, command, args) {
  const r = await call(app, command, args);
  assert(r.status === 200, `${command} failed (${r.status}): ${JSON.stringify(r.body)}`);
  return r.body;
}

const snapshot = (home) => Object.fromEntries([...APPS.map((a) => [FILES[a][0], read(home, a)]),
  ...Object.keys(OTHER_FILES).map((p) => [p, readFileSync(join(home, p), "utf8")])]);
function unchangedExcept(home, before, changed, what) {
  const now = snapshot(home);
  for (const [p, text] of Object.entries(before)) {
    if (changed.includes(p)) continue;
    assert(now[p] === text, `${what}: ${p} changed:\nbefore ${text}\nnow ${now[p]}`);
  }
}

// ---- the clients' own command lines -------------------------------------------------------------

// Each: the executable under node_modules/.bin, its arguments, and what it read for each server
// (by name; null when absent).
const CLI_CHECKS = [
  {
    app: "codex", bin: "codex", args: ["mcp", "list", "--json"],
    read: (out) => Object.fromEntries(JSON.parse(out).map((s) => [s.name, {
      command: s.transport.command, args: s.transport.args, env: s.transport.env,
      url: s.transport.url, headers: s.transport.http_headers ?? undefined,
    }])),
  },
];
function runClientClis(home, servers) {
  for (const c of CLI_CHECKS) {
    const bin = join(CLIENT_CLIS, c.bin);
    if (!existsSync(bin)) {
      console.log(`skip ${c.app}'s own listing: ${bin} is not installed (tests/fixtures/mcp-clients, npm ci)`);
      continue;
    }
    let out;
    try {
      out = execFileSync(bin, c.args, {
        env: { PATH: process.env.PATH, HOME: home, CODEX_HOME: join(home, ".codex"), NO_COLOR: "1" },
        encoding: "utf8", timeout: 60000, stdio: ["ignore", "pipe", "pipe"],
      });
    } catch (e) {
      throw new Error(`${c.app}'s own listing failed: ${e.stderr ?? e}`);
    }
    const read = c.read(out);
    assert(read["my-own"]?.command === "/opt/tools/my-mcp", `${c.app} lost the user's server:\n${out}`);
    for (const s of servers) {
      const got = read[s.id];
      assert(got, `${c.app} does not list ${s.id}:\n${out}`);
      const sp = s.server;
      // Maps compare without their order (a client may list them in any).
      const sorted = (m) => JSON.stringify(Object.entries(m ?? {}).sort(([a], [b]) => (a < b ? -1 : 1)));
      const same = sp.command
        ? got.command === sp.command && JSON.stringify(got.args) === JSON.stringify(sp.args) && sorted(got.env) === sorted(sp.env)
        : got.url === sp.url && sorted(got.headers) === sorted(sp.headers);
      assert(same, `${c.app} read ${s.id} as ${JSON.stringify(got)}`);
    }
    const extra = Object.keys(read).filter((n) => n !== "my-own" && !servers.some((s) => s.id === n));
    assert(extra.length === 0, `${c.app} lists servers that should be gone: ${extra.join(", ")}`);
    console.log(`     ${c.app}'s own listing reads ${["my-own", ...servers.map((s) => s.id)].join(", ")} as written`);
  }
}

// ---- the run ------------------------------------------------------------------------------------------

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("added once for every client, each server lands in every client's file in its own form", async ({ app, home, original }) => {
  await ok(app, "upsert_mcp_server", { server: record(STDIO, allApps(true)) });
  await ok(app, "upsert_mcp_server", { server: record(HTTP, allApps(true)) });
  await ok(app, "upsert_mcp_server", { server: record(SSE, allApps(true, SSE_REFUSED)) });
  for (const a of APPS) {
    checkEntry(home, a, STDIO);
    checkEntry(home, a, HTTP);
    if (!SSE_REFUSED.includes(a)) checkEntry(home, a, SSE);
    checkUserBytesKept(home, a, original[FILES[a][0]], [STDIO.id, HTTP.id, SSE.id]);
  }
  unchangedExcept(home, original, [...APPS.map((a) => FILES[a][0]), DSH_DESKTOP], "adding");
  const listed = await ok(app, "get_mcp_servers");
  for (const id of [STDIO.id, HTTP.id, SSE.id]) assert(listed[id], `${id} is not in the list`);
  runClientClis(home, [STDIO, HTTP, SSE]);
});

test("an SSE server is refused for Pi, Antigravity and DeepSeek Harness and no file changes", async ({ app, home }) => {
  const before = snapshot(home);
  for (const refused of SSE_REFUSED) {
    const r = await call(app, "toggle_mcp_app", { serverId: SSE.id, app: refused, enabled: true });
    assert(r.status !== 200, `switching ${SSE.id} on for ${refused} succeeded`);
    assert(/SSE/.test(JSON.stringify(r.body)), `${refused}: the refusal does not name SSE: ${JSON.stringify(r.body)}`);
  }
  unchangedExcept(home, before, [], "a refused SSE server");
  const listed = await ok(app, "get_mcp_servers");
  assert(!listed[SSE.id].apps.pi && !listed[SSE.id].apps.agy, "a refused client's flag was set");
});

test("switched off for one client, only that client's file changes", async ({ app, home }) => {
  for (const off of APPS) {
    const before = snapshot(home);
    await ok(app, "toggle_mcp_app", { serverId: HTTP.id, app: off, enabled: false });
    const e = entryOf(home, off, HTTP.id);
    // Pi and Oh My Pi keep the entry marked off, Antigravity marks it disabled; the rest remove it.
    if (off === "pi" || off === "omp") assert(e?.enabled === false, `${off}: the entry is not kept switched off: ${read(home, off)}`);
    else if (off === "agy") assert(e?.disabled === true, `agy: the entry is not kept disabled: ${read(home, off)}`);
    else assert(e === undefined, `${off}: ${HTTP.id} is still in ${FILES[off][0]}:\n${read(home, off)}`);
    const own = off === "dsh" ? [FILES.dsh[0], DSH_DESKTOP] : [FILES[off][0]];
    unchangedExcept(home, before, own, `switching ${off} off`);
    await ok(app, "toggle_mcp_app", { serverId: HTTP.id, app: off, enabled: true });
    checkEntry(home, off, HTTP);
    unchangedExcept(home, before, own, `switching ${off} back on`);
  }
});

test("deleted, the servers leave every client's file as the user had it", async ({ app, home, original }) => {
  // Where a switched-off server keeps its entry, the delete takes that entry away as well.
  for (const off of ["pi", "omp", "agy"]) await ok(app, "toggle_mcp_app", { serverId: STDIO.id, app: off, enabled: false });
  for (const s of [STDIO, HTTP, SSE]) await ok(app, "delete_mcp_server", { id: s.id });
  for (const a of APPS) {
    for (const s of [STDIO, HTTP, SSE]) {
      const e = entryOf(home, a, s.id);
      assert(e === undefined, `${a}: ${s.id} is still in ${FILES[a][0]}:\n${read(home, a)}`);
    }
  }
  // The JSON editor leaves the blank line where a member between two others was (its
  // removal rule); every other byte is the user's own again.
  const JSONC = [".claude.json", FILES.gemini[0], FILES.opencode[0]];
  const noBlankLines = (t) => t.split("\n").filter((l) => l.trim() !== "").join("\n");
  // Oh My Pi's lists of switched-off and switched-on names are the program's; left empty.
  const withoutEmptyLists = (t) => {
    const root = JSON.parse(t);
    for (const k of ["disabledServers", "enabledServers"]) if (Array.isArray(root[k]) && !root[k].length) delete root[k];
    return JSON.stringify(root, null, 2);
  };
  const now = snapshot(home);
  for (const [p, text] of Object.entries(original)) {
    const same = JSONC.includes(p) ? noBlankLines(now[p]) === noBlankLines(text)
      : p === FILES.omp[0] ? withoutEmptyLists(now[p]) === withoutEmptyLists(text) : now[p] === text;
    assert(same, `deleting: ${p} is not the user's file again:\nbefore ${text}\nnow ${now[p]}`);
  }
  runClientClis(home, []);
});

let passed = 0;
let failed = 0;
const started = Date.now();
const home = freshHome();
for (const [path, text] of [...Object.values(FILES), ...Object.entries(OTHER_FILES)]) {
  mkdirSync(dirname(join(home, path)), { recursive: true });
  writeFileSync(join(home, path), text);
}
const original = snapshot(home);
let app;
try {
  app = await startApp(home);
  // The start-up import reads the user's own servers into the list; the files stay as they are.
  unchangedExcept(home, original, [], "the start-up import");
  for (const t of tests) {
    const t0 = Date.now();
    try {
      await t.fn({ app, home, original });
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
    }
  }
} finally {
  if (app) await stopApp(app);
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`mcp-files: ${passed} passed, ${failed} failed (${Date.now() - started} ms)`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
