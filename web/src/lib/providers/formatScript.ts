// The usage script's Format button. The formatter and its JavaScript parser are several
// hundred kilobytes, so they load with the first press and never weigh on the page's scripts.

export type FormatOutcome = { ok: true; code: string } | { ok: false; error: string };

/**
 * The script as the formatter prints it: semicolons, double quotes, two-space indent, 80
 * columns. A script that does not parse fails with the parser's message without its code
 * frame (the lines after the first), which a notice cannot show legibly.
 */
export async function formatScript(code: string): Promise<FormatOutcome> {
  try {
    const [prettier, babel, estree] = await Promise.all([
      import("prettier/standalone"), import("prettier/plugins/babel"), import("prettier/plugins/estree"),
    ]);
    const formatted = await prettier.format(code, {
      parser: "babel", plugins: [babel, estree], semi: true, singleQuote: false, tabWidth: 2, useTabs: false, printWidth: 80,
    });
    return { ok: true, code: formatted };
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    return { ok: false, error: message.split("\n")[0].trim() || message };
  }
}
