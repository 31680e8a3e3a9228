// A small configuration of the program read once by its panel, over its defaults.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/errorText";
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

// A configuration read once when the panel opens: the defaults when the read fails, and each
// change written whole, put back on failure with the command's error. An application without
// the command (it answers 404) shows the defaults the same way: a change is asked and fails.
export function useConfigOnce<T extends Record<string, unknown>>(read: () => Promise<unknown>, write: (c: T) => Promise<unknown>,
  parse: (stored: unknown) => T) {
  const [config, setConfig] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    read().then((stored) => live && setConfig(parse(stored)), () => live && setConfig(parse(undefined)));
    return () => { live = false; };
    // Read once: the callers pass module-level functions and values.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const change = async (patch: Partial<T>) => {
    if (!config) return;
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
  return { config, change };
}

export const readPrivacyFilterConfig = (stored: unknown) => configOver(PRIVACY_FILTER_DEFAULTS, stored, (_key, v) => typeof v === "boolean");
export const readLogConfig = (stored: unknown) => configOver(LOG_CONFIG_DEFAULTS, stored,
  (key, v) => (key === "level" ? LOG_LEVELS.includes(v as LogLevel) : typeof v === "boolean"));
