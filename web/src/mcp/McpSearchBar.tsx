// The search over the MCP list and how many servers it lets through.
import { useTranslation } from "react-i18next";
import { IconSearch } from "../components/icons";

export function McpSearchBar({ query, shown, count, onQuery }: { query: string; shown: number; count: number; onQuery: (q: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center gap-2">
      <label className="flex h-control flex-1 items-center gap-1.5 rounded-control border border-line bg-surface px-2">
        <IconSearch width={14} height={14} />
        <input className="flex-1 bg-transparent text-body" value={query} data-testid="mcp-search"
          placeholder={t("mcp.searchPlaceholder")} onChange={(e) => onQuery(e.target.value)} />
      </label>
      <span className="text-caption text-fg-3" data-testid="mcp-count">
        {query.trim() ? t("mcp.countFiltered", { shown, count }) : t("mcp.count", { count })}
      </span>
    </div>
  );
}
