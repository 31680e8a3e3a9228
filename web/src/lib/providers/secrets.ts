// Keys inside configuration texts: found by the name they are stored under, and hidden the
// same way the key field hides them, so a text editor beside the field does not show them.

export const MASK = "••••••••";

const SECRET_NAME = /(apikey|authtoken|token|secret|password|accesskey|key)$/;

function isSecretName(name: string): boolean {
  return SECRET_NAME.test(name.toLowerCase().replace(/[^a-z0-9]/g, ""));
}

function collect(value: unknown, out: Set<string>, depth = 0): void {
  if (depth > 8 || value === null || typeof value !== "object") return;
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    if (typeof v === "string" && v.trim() && isSecretName(k)) out.add(v);
    else collect(v, out, depth + 1);
  }
}

/**
 * The secret values of a configuration text: JSON (any depth), or lines of `name = "value"`
 * (TOML) and `NAME=value` (.env). Names are matched by their ending (…_API_KEY, …_TOKEN,
 * secret, password).
 */
export function secretsIn(text: string): string[] {
  const out = new Set<string>();
  try {
    collect(JSON.parse(text), out);
    return [...out];
  } catch {
    // Not JSON: read it line by line.
  }
  for (const line of text.split("\n")) {
    const m = /^\s*(?:export\s+)?["']?([A-Za-z0-9_.-]+)["']?\s*=\s*(.*?)\s*$/.exec(line);
    if (!m || !isSecretName(m[1])) continue;
    let v = m[2].replace(/\s+#.*$/, "");
    if ((v.startsWith('"') && v.endsWith('"')) || (v.startsWith("'") && v.endsWith("'"))) v = v.slice(1, -1);
    if (v.trim()) out.add(v);
  }
  return [...out];
}

/** `text` with every occurrence of each secret replaced by the mask (longest first). */
export function maskSecrets(text: string, secrets: readonly string[]): string {
  let shown = text;
  for (const s of [...secrets].sort((a, b) => b.length - a.length)) {
    if (s) shown = shown.split(s).join(MASK);
  }
  return shown;
}
