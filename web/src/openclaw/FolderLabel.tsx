// The folder path shown above a workspace list; clicking it opens the folder.
import { useTranslation } from "react-i18next";
import { workspaceApi } from "../lib/api/content";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { IconFolder } from "../components/icons";

export function FolderLabel({ text, subdir }: { text: string; subdir: "workspace" | "memory" }) {
  const { t } = useTranslation();
  return (
    <button type="button" title={t("workspace.openDirectory")} data-testid={`open-${subdir}-folder`}
      onClick={() => workspaceApi.openDirectory(subdir).catch((e) => toast.error(t("workspace.openDirectoryFailed"), { description: errorText(e) }))}
      className="inline-flex items-center gap-1.5 rounded-control px-1.5 py-0.5 font-mono text-caption text-fg-2 hover:bg-subtle hover:text-fg-1">
      <IconFolder size={14} />{text}
    </button>
  );
}
