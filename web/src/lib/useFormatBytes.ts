// Byte sizes in the page's current language, for components.
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { formatBytes, sizeUnitTexts, type ByteSizeOptions } from "./bytes";

export type ByteFormatter = (bytes: number, options?: Omit<ByteSizeOptions, "language" | "units">) => string;

/** `formatBytes` in the page's current language; a change of language renders the sizes again. */
export function useFormatBytes(): ByteFormatter {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  return useCallback((bytes, options) => formatBytes(bytes, { ...options, language, units: sizeUnitTexts(t) }), [t, language]);
}
