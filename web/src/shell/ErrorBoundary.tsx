import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { logInterfaceError } from "../lib/diagnostics";
import { IconWarning } from "../components/icons";
import { Button } from "../components/ui";

export interface CrashTexts {
  title: string;
  message: string;
  reload: string;
}

/**
 * Replaces a crashed interface with a panel that offers a reload, after writing the error and
 * its component stack to the log. The texts are handed in: the tray panel has bundles of its own.
 */
export class CrashBoundary extends Component<{ texts: () => CrashTexts; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    logInterfaceError("react.render", error, info.componentStack ?? undefined);
  }
  render() {
    if (!this.state.failed) return this.props.children;
    const texts = this.props.texts();
    return (
      <div role="alert" className="mx-auto mt-[20vh] max-w-md rounded-panel border border-line bg-surface p-6 text-center shadow-v7-md">
        <IconWarning size={28} className="mx-auto mb-3 text-[var(--warning)]" />
        <h1 className="mb-2 text-title font-semibold">{texts.title}</h1>
        <p className="mb-4 text-body text-fg-2">{texts.message}</p>
        <Button className="w-full justify-center" onClick={() => location.reload()}>{texts.reload}</Button>
      </div>
    );
  }
}

/** The main window's boundary, in the interface language. */
export function ErrorBoundary({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const texts = () => ({ title: t("errors.frontendCrashTitle"), message: t("errors.frontendCrashMessage"), reload: t("errors.reloadInterface") });
  return <CrashBoundary texts={texts}>{children}</CrashBoundary>;
}
