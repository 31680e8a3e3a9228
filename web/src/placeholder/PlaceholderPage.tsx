import { useTranslation } from "react-i18next";
import { PageHeader } from "../components/ui";

const TITLES: Record<string, string> = {
  mcp: "nav.mcp", skills: "nav.skills", skillsDiscovery: "nav.skills", prompts: "nav.prompts", sessions: "nav.sessions",
  apps: "nav.apps", quvix: "quvixEntry.title",
};

/** Pages whose own views come later: a header and a plain note, never a blank page. */
export default function PlaceholderPage({ page }: { page: string }) {
  const { t } = useTranslation();
  return (
    <>
      <PageHeader title={t(TITLES[page] ?? "app.title")} />
      <div className="p-6 text-body text-fg-3" data-testid="not-built">{t("common.notBuilt")}</div>
    </>
  );
}
