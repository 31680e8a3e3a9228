// Why an MCP server's check failed, in the page's language. The checker reports the transport's
// own words (a pipe's errno, curl's message, the spawn error); each kind a user can act on gets
// a sentence of its own and the raw words stay for Details.
export type CheckCauseKind = "commandNotFound" | "exited" | "refused" | "timedOut" | "badReply";

const KINDS: [CheckCauseKind, RegExp][] = [
  ["commandNotFound", /^failed to start .*(No such file or directory|\(os error 2\)|not found)/i],
  ["exited", /write to child process: .*(Broken pipe|os error 32)|^MCP server closed its output/i],
  ["refused", /Couldn't connect to server|Connection refused|\(os error 111\)/i],
  ["timedOut", /^No answer within \d+ m?s$|Timeout was reached|timed out/i],
  ["badReply", /^MCP initialize failed: |^MCP initialize answer without a result$|^MCP message too large$|^MCP transport error: HTTP \d+$/],
];

/** The kind of a check's failure; null for a cause no kind fits (it is shown as it is). */
export function checkCauseKind(raw: string): CheckCauseKind | null {
  const first = raw.trim().split("\n", 1)[0].trim();
  for (const [kind, pattern] of KINDS) if (pattern.test(first)) return kind;
  return null;
}
