// What an interface error becomes before it is written anywhere: values serialised with
// limits, and anything that looks like a credential replaced by "[REDACTED]".

const R = "[REDACTED]";
const MAX_STRING = 2000;
const MAX_ITEMS = 32;
const MAX_DEPTH = 4;
const BUDGET = 64;
const MAX_PART = 16000;
const MAX_ENTRY = 12000;

const SECRET_KEYS = new Set([
  "key", "apikey", "accesskey", "secretkey", "privatekey", "clientsecret", "token", "authtoken", "accesstoken",
  "refreshtoken", "idtoken", "sessiontoken", "sessionid", "authorization", "auth", "bearer", "password", "passwd",
  "pwd", "secret", "credential", "cookie",
]);

function normalizedKey(key: string): string {
  const k = key.toLowerCase().replace(/[^a-z0-9]/g, "");
  return k.endsWith("s") ? k.slice(0, -1) : k;
}

// Published credential shapes: OpenAI-style keys, Google API keys, GitHub tokens, Slack
// tokens, Google OAuth access tokens, AWS access key ids, JSON Web Tokens.
const TOKEN_SHAPES = [
  /sk-[A-Za-z0-9_-]{6,}/,
  /AIza[0-9A-Za-z_-]{8,}/,
  /github_pat_[A-Za-z0-9_]{6,}/,
  /gh[pousr]_[A-Za-z0-9]{6,}/,
  /xox[abprs]-[A-Za-z0-9-]{6,}/,
  /ya29\.[0-9A-Za-z_-]{6,}/,
  /(?:AKIA|ASIA)[0-9A-Z]{12,}/,
  /eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/,
];
const PEM = /-----BEGIN (?:RSA |EC |OPENSSH )?PRIVATE KEY-----/;

export function looksSecret(s: string): boolean {
  if (TOKEN_SHAPES.some((re) => re.test(s)) || PEM.test(s)) return true;
  return s.length >= 32 && /^[A-Za-z0-9._~+/=-]+$/.test(s) && /[A-Za-z]/.test(s) && /[0-9]/.test(s);
}

/** A value as JSON text with the limits and secrets rules applied. */
export function sanitizedJson(value: unknown): string {
  let budget = BUDGET;
  const path = new Set<unknown>();
  const walk = (v: unknown, depth: number): unknown => {
    if (budget-- <= 0) return "[Serialization budget exhausted]";
    if (typeof v === "string") return looksSecret(v) ? R : v.length > MAX_STRING ? v.slice(0, MAX_STRING) : v;
    if (v === null || typeof v === "number" || typeof v === "boolean") return v;
    if (typeof v === "bigint") return `${v}n`;
    if (typeof v === "symbol") return v.toString();
    if (typeof v === "function") return `[Function ${v.name || "anonymous"}]`;
    if (v === undefined) return "undefined";
    if (path.has(v)) return "[Circular]";
    if (depth >= MAX_DEPTH) return "[Object: max depth reached]";
    path.add(v);
    try {
      if (Array.isArray(v)) {
        const out: unknown[] = v.slice(0, MAX_ITEMS).map((x) => walk(x, depth + 1));
        if (v.length > MAX_ITEMS) out.push(`[${v.length - MAX_ITEMS} more items]`);
        return out;
      }
      const out: Record<string, unknown> = {};
      const keys = Object.keys(v as object);
      for (const k of keys.slice(0, MAX_ITEMS)) {
        if (budget <= 0) {
          out["[truncated]"] = "[Serialization budget exhausted]";
          break;
        }
        const desc = Object.getOwnPropertyDescriptor(v, k);
        if (desc?.get) {
          out[k] = "[Getter omitted]";
          continue;
        }
        if (SECRET_KEYS.has(normalizedKey(k))) {
          out[k] = R;
          continue;
        }
        try {
          out[k] = walk((v as Record<string, unknown>)[k], depth + 1);
        } catch {
          out[k] = "[Property access failed]";
        }
      }
      if (keys.length > MAX_ITEMS) out["[truncated]"] = `${keys.length - MAX_ITEMS} more properties`;
      return out;
    } finally {
      path.delete(v);
    }
  };
  try {
    return JSON.stringify(walk(value, 0));
  } catch {
    return "[Unserializable thrown value]";
  }
}

function cut(s: string, max: number, marker: string): string {
  return s.length > max ? `${s.slice(0, max)}\n${marker}` : s;
}

const KEY_NAMES =
  "api[_-]?keys?|access[_-]?keys?|secret[_-]?keys?|private[_-]?keys?|client[_-]?secrets?|auth[_-]?tokens?|access[_-]?tokens?|refresh[_-]?tokens?|id[_-]?tokens?|session[_-]?tokens?|session[_-]?ids?|authorizations?|credentials?|passwords?|passwds?|bearers?|cookies?|secrets?|tokens?|auths?|pwds?|keys?";
const QUOTED_KEY_NAMES = "api[_-]?key|access[_-]?token|refresh[_-]?token|token|authorization|auth|password|passwd|pwd|secret|cookie";

/** Replaces credentials inside a log entry, in a fixed order of rules. */
export function redactEntry(text: string): string {
  let s = cut(text, MAX_PART, "[input truncated]");
  s = s.replace(/([?&][^=&#\s"']+=)[^&#\s"']*/g, `$1${R}`);
  s = s.replace(/(https?:\/\/)[^/\s@"']+@/gi, `$1${R}@`);
  // The header keeps its name and separator as written; the rest of the line is the secret.
  s = s.replace(/^(\s*(?:proxy-authorization|authorization|set-cookie|cookie|x-api-key|api-key)\s*[:=][ \t]*).*$/gim, `$1${R}`);
  // A scheme's name is read in any case ("bearer", "BEARER"): a token after it is no less secret
  // for how its caller spelled the scheme. The other schemes' names are everyday words in lower
  // case ("token", "basic"), so only their written forms count.
  s = s.replace(/\b([Bb][Ee][Aa][Rr][Ee][Rr]|Basic|Token|ApiKey|Digest|Negotiate|AWS4-HMAC-SHA256)\s+[^\s"',;]+/g, `$1 ${R}`);
  for (const re of TOKEN_SHAPES) s = s.replace(new RegExp(`(^|[^A-Za-z0-9]|\\\\[nrt])${re.source}`, "g"), `$1${R}`);
  s = s.replace(new RegExp(`((?:\\\\?["'])?(?:${KEY_NAMES})(?:\\\\?["'])?\\s*[:=]\\s*)(\\[(?!REDACTED\\])[^\\]]*\\]|\\{[^{}]*\\})`, "gi"), `$1${R}`);
  // A quoted value runs to its closing quote: an escaped quote inside ("pa\\"ss") is part of it,
  // not its end, or what follows it would be logged.
  s = s.replace(new RegExp(`((?:\\\\?["'])?(?:${QUOTED_KEY_NAMES})(?:\\\\?["'])?\\s*[:=]\\s*)(\\\\?["'])(?:\\\\.|(?!\\2).)*?\\2`, "gi"), `$1$2${R}$2`);
  // The key may be quoted like the rules above (a number or a bare word after "pwd": is as
  // secret as a quoted one); a value that opens with a quote, plain or escaped, is theirs. The
  // name is found as the rule above finds it, also at the end of a longer one (session_token=,
  // client_secret=): a bare value there is no less secret than a quoted one.
  s = s.replace(new RegExp(`((?:\\\\?["'])?(?:${QUOTED_KEY_NAMES})(?:\\\\?["'])?\\s*[:=]\\s*)(?!\\\\?["']|[\\[{]|\\[REDACTED\\])[^\\s,;&"'}]+`, "gi"), `$1${R}`);
  return cut(s, MAX_ENTRY, "[truncated]");
}

/** The description of a thrown value that goes into the log. */
export function describeError(error: unknown): string {
  if (error instanceof Error) {
    const m = error.message.trim();
    // The message stands in its stack too: where it occurs there, its sanitised form (or, for
    // one too large to read, the marker) takes its place, and the frames stay. A function
    // replacer: a "$&" or "$'" in the text must not bring the raw message back.
    const described = (text: string) =>
      `${error.name}: ${text}${error.stack ? "\n" + error.stack.replace(error.message, () => text) : ""}`;
    if ((m.startsWith("{") || m.startsWith("[")) && m.length <= MAX_PART) {
      try {
        return described(sanitizedJson(JSON.parse(m)));
      } catch {
        // Not JSON after all.
      }
    } else if (m.length > MAX_PART && (m.startsWith("{") || m.startsWith("["))) {
      return described("[oversized structured error omitted]");
    }
    // An empty stack is no stack: the name and message say what it would have. V8's stack
    // starts with them; JavaScriptCore's (the web view of the Linux and macOS windows) holds
    // the frames alone, and the log would not say what went wrong: they go first then.
    const head = error.message ? `${error.name}: ${error.message}` : error.name;
    if (!error.stack) return head;
    return error.stack.startsWith(head) ? error.stack : `${head}\n${error.stack}`;
  }
  if (typeof error === "string") {
    try {
      // Any JSON text, a bare quoted value included: its secrets are judged like a record's.
      return sanitizedJson(JSON.parse(error));
    } catch {
      // A plain string.
    }
    return error;
  }
  if (error === null) return "null";
  if (error === undefined) return "undefined";
  return sanitizedJson(error);
}

/** The whole entry: "[frontend] label", the description and the location, redacted. */
export function composeEntry(label: string, error: unknown, location?: string): string {
  const parts = [`[frontend] ${cut(label, MAX_PART, "[input truncated]")}`, cut(describeError(error), MAX_PART, "[input truncated]")];
  if (location) parts.push(cut(location, MAX_PART, "[input truncated]"));
  return redactEntry(cut(parts.join("\n"), MAX_PART, "[input truncated]"));
}
