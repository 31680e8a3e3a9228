import { Component, type ErrorInfo, type ReactNode } from "react";
import { withTranslation, type WithTranslation } from "react-i18next";
import { logInterfaceError } from "../lib/diagnostics";
import { IconWarning } from "../components/icons";
import { Button } from "../components/ui";

class Boundary extends Component<WithTranslation & { children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    logInterfaceError("react.render", error, info.componentStack ?? undefined);
  }
  render() {
    if (!this.state.failed) return this.props.children;
    const { t } = this.props;
    return (
      <div role="alert" className="mx-auto mt-[20vh] max-w-md rounded-panel border border-line bg-surface p-6 text-center shadow-v7-md">
        <IconWarning size={28} className="mx-auto mb-3 text-[var(--warning)]" />
        <h1 className="mb-2 text-title font-semibold">{t("errors.frontendCrashTitle")}</h1>
        <p className="mb-4 text-body text-fg-2">{t("errors.frontendCrashMessage")}</p>
        <Button className="w-full justify-center" onClick={() => location.reload()}>{t("errors.reloadInterface")}</Button>
      </div>
    );
  }
}

export const ErrorBoundary = withTranslation()(Boundary);
