// OpenClaw's own pages beside its providers: the workspace files and the configuration panels.
import type { ReactNode } from "react";
import { APP_NAMES } from "../lib/apps";
import type { AppView } from "../lib/views";
import { AppIcon } from "../components/icons";
import { PageHeader } from "../components/ui";
import { AppViewTabs } from "../shell/AppViewTabs";
import { WorkspacePanel } from "./WorkspacePanel";
import { ConfigPanel } from "./ConfigPanels";

export default function OpenClawPage({ view, onSelectView, more }: {
  view: "workspace" | "openclawConfig"; onSelectView: (v: AppView) => void;
  /** The app header's "more" menu. */
  more?: ReactNode;
}) {
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <PageHeader icon={<AppIcon app="openclaw" size={22} />} title={APP_NAMES.openclaw}
        tabs={<AppViewTabs app="openclaw" view={view} onSelect={onSelectView} />} actions={more} />
      {view === "workspace" ? <WorkspacePanel /> : <ConfigPanel />}
    </div>
  );
}
