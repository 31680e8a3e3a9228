// What the page says when the program's opener could not open an address or a folder (no
// desktop on the program's machine, no browser there): in the page's language, with the
// address or path to copy; the opener's own output only under Details.
import i18next from "i18next";
import { toast } from "../components/toast";
import { errorText, rawErrorText } from "./errorText";
import { authApi } from "./api/accounts";

export type OpenTarget = "address" | "folder";

/** The folder an open failure names, when the program gave one with its failure. */
export function failedFolder(error: unknown): string | null {
  const value = (error as { value?: unknown } | null)?.value;
  const folder = value && typeof value === "object" ? (value as { folder?: unknown }).folder : undefined;
  return typeof folder === "string" && folder ? folder : null;
}

/**
 * `headline` is the view's own sentence for the failed action, where it has one ("Failed to open
 * folder"); the path to copy and the opener's output come below it all the same.
 */
export function showOpenFailed(what: OpenTarget, target: string, error: unknown, headline?: string): void {
  const t = i18next.t.bind(i18next);
  const copy = () => void authApi.copyText(target)
    .then(() => toast.success(t("common.copiedToClipboard")), (e) => toast.error(errorText(e)));
  toast.error(headline ?? t(what === "folder" ? "common.openFailedFolder" : "common.openFailedAddress"), {
    description: headline ? `${t(what === "folder" ? "common.openFailedFolder" : "common.openFailedAddress")}\n${target}` : target,
    details: rawErrorText(error) || undefined,
    // Stays until it is closed: the address is there to be copied or typed.
    durationMs: Infinity,
    action: { label: t("common.copy"), onClick: copy },
  });
}
