import type { Args } from "../transport";

/** Drops the keys whose value is undefined: optional arguments are omitted, not sent as null. */
export function withOptional(args: Args): Args {
  const out: Args = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

/** An empty text becomes null (arguments the application reads as "none"). */
export function emptyToNull(v: string | null | undefined): string | null {
  return v === undefined || v === null || v === "" ? null : v;
}
