// Byte sizes as the page shows them: powers of 1,024, the number written in the page's
// language (its decimal mark and digit groups) and the unit in the page's words. Every size on
// the page goes through here (components through `useFormatBytes`), so a size reads the same in
// every view.

export const SIZE_UNITS = ["B", "KB", "MB", "GB"] as const;
export type SizeUnit = (typeof SIZE_UNITS)[number];
export type SizeUnitTexts = Record<SizeUnit, string>;

export interface ByteSizeOptions {
  /** The page's language; an unknown code writes the number as English does. */
  language?: string;
  units?: SizeUnitTexts;
  /** The largest unit used: a view that never shows more keeps counting in it (a prompt stays in KB). */
  largest?: Exclude<SizeUnit, "B">;
  /** Decimals above bytes: by default one, and two for gigabytes. */
  fractionDigits?: number;
}

const ENGLISH_UNITS: SizeUnitTexts = { B: "B", KB: "KB", MB: "MB", GB: "GB" };

const formats = new Map<string, Intl.NumberFormat>();
function numberFormat(language: string, digits: number): Intl.NumberFormat {
  const key = `${language}|${digits}`;
  let format = formats.get(key);
  if (!format) {
    // Digit groups from five digits on: "1023 B" stays one word, "12,345.00 GB" is grouped.
    const options: Intl.NumberFormatOptions = { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: "min2" };
    try {
      format = new Intl.NumberFormat(language, options);
    } catch {
      format = new Intl.NumberFormat("en", options);
    }
    formats.set(key, format);
  }
  return format;
}

export function formatBytes(bytes: number, options: ByteSizeOptions = {}): string {
  const { language = "en", units = ENGLISH_UNITS, largest = "GB" } = options;
  const top = SIZE_UNITS.indexOf(largest);
  let step = 0;
  while (step < top && Math.abs(bytes) >= 1024 ** (step + 1)) step++;
  const unit = SIZE_UNITS[step];
  const digits = step === 0 ? 0 : (options.fractionDigits ?? (unit === "GB" ? 2 : 1));
  return `${numberFormat(language, digits).format(bytes / 1024 ** step)} ${units[unit]}`;
}

/** The unit texts of the page's bundle (English where a bundle lacks one). */
export function sizeUnitTexts(t: (key: string) => string): SizeUnitTexts {
  return Object.fromEntries(SIZE_UNITS.map((u) => [u, t(`common.sizeUnits.${u}`)])) as SizeUnitTexts;
}
