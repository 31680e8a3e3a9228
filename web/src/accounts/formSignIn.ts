// A sign-in that runs inside a provider form tells the sheet around it: while it waits for the
// browser the sheet hides its save footer and counts nothing as unsaved.
import { createContext, useContext, useEffect } from "react";

export const FormSignInReport = createContext<((running: boolean) => void) | null>(null);

/** Reports `running` to the sheet hosting the form (nothing outside one), and false on leaving. */
export function useReportFormSignIn(running: boolean): void {
  const report = useContext(FormSignInReport);
  useEffect(() => {
    if (!report) return undefined;
    report(running);
    return () => report(false);
  }, [report, running]);
}
