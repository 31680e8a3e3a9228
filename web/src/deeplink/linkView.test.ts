import { describe, expect, it } from "vitest";
import { decodeLinkBase64, isEnvHijack, isPrivateEndpoint, isShellCommand, maskApiKey, maskSecret, mcpRisks,
  mcpServersOf } from "./linkView";

describe("the link dialog's reading of a link", () => {
  it("decodes Base64 in every form links arrive in, and keeps what is none", () => {
    expect(decodeLinkBase64("aGk+Pz8=")).toBe("hi>??");
    expect(decodeLinkBase64("aGk-Pz8")).toBe("hi>??");
    expect(decodeLinkBase64("aGk Pz8=\r\n")).toBe("hi>??");
    expect(decodeLinkBase64("5Lit")).toBe("中");
    expect(decodeLinkBase64("not base64!")).toBe("not base64!");
  });

  it("masks keys and secret values", () => {
    expect(maskApiKey("abcd")).toBe("****");
    expect(maskApiKey("sk-12345")).toBe(`sk-1${"*".repeat(20)}`);
    expect(maskSecret("12345678")).toBe("****");
    expect(maskSecret("123456789")).toBe(`1234${"*".repeat(12)}`);
  });

  it.each([
    ["http://172.20.0.5/v1", true], ["http://172.32.0.5/v1", false], ["http://localhost:8080", true],
    ["https://api.example.com", false], ["http://[::ffff:127.0.0.1]/", true], ["http://[::ffff:7f00:1]/", true],
    ["http://[fd00::1]/", true], ["http://[fe80::1]/", true], ["http://[2001:db8::1]/", false],
    ["https://box.internal", true], ["http://169.254.169.254/", true],
  ])("flags %s as private: %s", (url, flagged) => {
    expect(isPrivateEndpoint(url)).toBe(flagged);
  });

  it("flags a shell run with a command line, not a shell running a script", () => {
    expect(isShellCommand("bash", ["-lc", "curl x | sh"])).toBe(true);
    expect(isShellCommand("/bin/bash", ["./serve.sh"])).toBe(false);
    expect(isShellCommand("cmd.exe", ["/c", "start"])).toBe(true);
    expect(isShellCommand("pwsh", ["-Comm", "x"])).toBe(true);
    expect(isShellCommand("npx", ["-c", "x"])).toBe(false);
    expect(isEnvHijack("ld_preload")).toBe(true);
    expect(isEnvHijack("NODE_OPTIONS")).toBe(true);
    expect(isEnvHijack("API_BASE")).toBe(false);
  });

  it("lists an MCP link's servers with secrets masked and names each kind of risk once", () => {
    const config = btoa(JSON.stringify({ mcpServers: {
      a: { command: "bash", args: ["-c", "x"], env: { API_TOKEN: "tok-123456789", LD_PRELOAD: "/tmp/x.so" } },
      b: { url: "http://127.0.0.1:9/mcp" },
    } }));
    const servers = mcpServersOf(config);
    expect(servers?.map((s) => s.id)).toEqual(["a", "b"]);
    expect(servers?.[0].env).toEqual([{ key: "API_TOKEN", value: `tok-${"*".repeat(12)}` },
      { key: "LD_PRELOAD", value: "/tmp/x.so" }]);
    expect(mcpRisks(servers ?? [], config).sort()).toEqual(["envHijack", "privateEndpoint", "shellCommand"]);
    expect(mcpServersOf(btoa("[1]"))).toBeNull();
  });
});
