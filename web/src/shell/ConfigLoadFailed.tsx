import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import i18next from "i18next";
import { IconWarning } from "../components/icons";
import { Button } from "../components/ui";
import { shellCommands } from "../lib/api/settings";
import { inNativeWindow } from "../lib/transport";

/** Ends the program with this exit code; a program that cannot be asked any more still closes its window. */
export function quitProgram(code: number): Promise<void> {
  return shellCommands.exitProcess(code).then(
    () => undefined,
    () => window.close(),
  );
}

/** Ends the program with code 1: nothing may run on a configuration it did not read. */
export const quitAfterConfigFailure = (): Promise<void> => quitProgram(1);

let told = false;

/**
 * In the program's own window the failure is told by the system's message box, and the program
 * ends once it is closed. A box that cannot be shown leaves the page's own panel to tell it.
 */
export async function tellConfigFailureNatively(path: string, detail: string | null): Promise<boolean> {
  if (told) return true;
  told = true;
  try {
    await shellCommands.showMessage(
      i18next.t("errors.configLoadFailedMessage", { path, detail: detail ?? i18next.t("errors.configLoadFailedUnknown") }),
      i18next.t("errors.configLoadFailedTitle"), "error", i18next.t("common.confirm"));
  } catch (e) {
    told = false;
    console.warn("the configuration failure could not be shown in a message box", e);
    return false;
  }
  await quitAfterConfigFailure();
  return true;
}

/**
 * The configuration could not be read at start: the page shows only this, with the file and
 * the reason, until the user confirms; the program then ends with code 1 (nothing else of the page is started).
 */
export function ConfigLoadFailed({ path, detail }: { path: string; detail: string | null }) {
  const { t } = useTranslation();
  useEffect(() => {
    if (inNativeWindow()) void tellConfigFailureNatively(path, detail);
  }, [path, detail]);
  return (
    <div className="fixed inset-0 z-50 grid place-items-center bg-app p-4">
      <div role="alertdialog" aria-modal="true" aria-labelledby="config-load-failed-title" aria-describedby="config-load-failed-message"
        className="w-full max-w-lg rounded-panel border border-line bg-surface p-6 shadow-v7-lg" data-testid="config-load-failed">
        <h1 id="config-load-failed-title" className="flex items-center gap-2 text-title font-semibold text-fg-1">
          <IconWarning className="text-danger" />
          {t("errors.configLoadFailedTitle")}
        </h1>
        <p id="config-load-failed-message" className="mt-3 whitespace-pre-line break-words text-body text-fg-2">
          {t("errors.configLoadFailedMessage", { path, detail: detail ?? t("errors.configLoadFailedUnknown") })}
        </p>
        <div className="mt-5 flex justify-end">
          <Button autoFocus onClick={() => void quitAfterConfigFailure()}>{t("dbUpgrade.quit")}</Button>
        </div>
      </div>
    </div>
  );
}
