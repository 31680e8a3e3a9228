// A small configuration of the program read once by its panel, over its defaults.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/errorText";
import { CommandError } from "../../lib/transport";
import { toast } from "../../components/toast";

export type PrivacyFilterConfig = { enabled: boolean; filterToolResults: boolean };
export type LogLevel = "error" | "warn" | "info" | "debug" | "trace";
export type LogConfig = { enabled: boolean; level: LogLevel };
export const PRIVACY_FILTER_DEFAULTS: PrivacyFilterConfig = { enabled: false, filterToolResults: false };
export const LOG_CONFIG_DEFAULTS: LogConfig = { enabled: true, level: "info" };
export const LOG_LEVELS: readonly LogLevel[] = ["error", "warn", "info", "debug", "trace"];

/** A stored configuration over its defaults: only known fields of the right type are taken. */
export function configOver<T extends Record<string, unknown>>(defaults: T, stored: unknown, valid: (key: keyof T, v: unknown) => boolean): T {
  const out = { ...defaults };
  if (stored && typeof stored === "object") {
    for (const key of Object.keys(defaults) as (keyof T)[]) {
      const v = (stored as Record<string, unknown>)[key as string];
      if (valid(key, v)) out[key] = v as T[keyof T];
    }
  }
  return out;
}

/** The application answers that it has no command of that name: a control over it cannot work. */
export const commandMissing = (e: unknown) => e instanceof CommandError && e.status === 404;

// A configuration read once when the panel opens: the defaults when the read fails, and each
// change written whole, put back on failure. An application without the command (it answers
// 404) makes the panel unavailable: its controls show the defaults, disabled, with the reason,
// rather than flipping back at every click.
export function useConfigOnce<T extends Record<string, unknown>>(read: () => Promise<unknown>, write: (c: T) => Promise<unknown>,
  parse: (stored: unknown) => T) {
  const [config, setConfig] = useState<T | null>(null);
  const [unavailable, setUnavailable] = useState(false);
  useEffect(() => {
    let live = true;
    read().then((stored) => live && setConfig(parse(stored)), (e: unknown) => {
      if (!live) return;
      if (commandMissing(e)) setUnavailable(true);
      setConfig(parse(undefined));
    });
    return () => { live = false; };
    // Read once: the callers pass module-level functions and values.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const change = async (patch: Partial<T>) => {
    if (!config || unavailable) return;
    const previous = config;
    const next = { ...config, ...patch };
    setConfig(next);
    try {
      await write(next);
    } catch (e) {
      setConfig(previous);
      toast.error(errorText(e));
    }
  };
  return { config, change, unavailable };
}

export const readPrivacyFilterConfig = (stored: unknown) => configOver(PRIVACY_FILTER_DEFAULTS, stored, (_key, v) => typeof v === "boolean");
export const readLogConfig = (stored: unknown) => configOver(LOG_CONFIG_DEFAULTS, stored,
  (key, v) => (key === "level" ? LOG_LEVELS.includes(v as LogLevel) : typeof v === "boolean"));
