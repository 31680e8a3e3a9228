import { describe, expect, it } from "vitest";
import { checkCauseKind } from "./checkCause";

describe("why an MCP check failed", () => {
  it.each([
    ["a command that is not there", "failed to start npx-missing: No such file or directory (os error 2)", "commandNotFound"],
    ["a server that exited before reading", "write to child process: Broken pipe (os error 32)", "exited"],
    ["a server that closed its output", "MCP server closed its output", "exited"],
    ["nothing listening", "MCP transport error: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms", "refused"],
    ["refused by the system", "MCP transport error: Connection refused (os error 111)", "refused"],
    ["no answer in time", "No answer within 15 s", "timedOut"],
    ["curl's time limit", "MCP transport error: Timeout was reached: Operation timed out after 15000 milliseconds", "timedOut"],
    ["an error answer", 'MCP initialize failed: {"code":-32600,"message":"bad"}', "badReply"],
    ["an answer without a result", "MCP initialize answer without a result", "badReply"],
    ["an HTTP status", "MCP transport error: HTTP 502", "badReply"],
    ["a line too long", "MCP message too large", "badReply"],
    // Causes no kind fits stay as the checker gave them.
    ["a missing command field", "Missing MCP command", null],
    ["a host that does not resolve", "MCP transport error: Couldn't resolve host name: x.invalid", null],
    ["a status inside other words", "proxy said MCP transport error: HTTP 502 and more", null],
    ["another pipe fault", "write to child process: Bad file descriptor (os error 9)", null],
  ])("%s", (_name, raw, kind) => {
    expect(checkCauseKind(raw)).toBe(kind);
  });
});
