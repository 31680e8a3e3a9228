// The menu at the end of an account row: set as default, sign in again and delete, each shown
// or disabled as the account allows. Closed by a press outside, Escape or a chosen item.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { IconMore } from "../components/icons";
import { useWindowPlacement } from "../components/windowPlacement";
import { useInSheetDismiss } from "../lib/usePopover";

export interface AccountRowAction {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  // Why it is disabled, shown as its tooltip.
  reason?: string;
  danger?: boolean;
}

export function AccountRowMenu({ actions }: { actions: AccountRowAction[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  // The centre scrolls in its own box, which would cut off the menu of a row at its foot: the
  // menu is placed in the window, under its button (above it at the window's foot).
  const menu = useRef<HTMLDivElement>(null);
  const at = useWindowPlacement(open, box, menu, "end");
  // The menu takes Escape: the sheet around it stays open.
  useInSheetDismiss(open, box, () => setOpen(false));
  if (actions.length === 0) return null;
  return (
    <div className="relative shrink-0" ref={box}>
      <button type="button" aria-label={t("accountsManage.actions")} title={t("accountsManage.actions")} aria-haspopup="menu"
        aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="account-actions"
        className="rounded-control p-1.5 text-fg-2 hover:bg-selected hover:text-fg-1">
        <IconMore />
      </button>
      {/* Kept in the page while closed (hidden), so the row's actions are in its markup. */}
      <div ref={menu} role="menu" hidden={!open} style={at ? { top: at.top, left: at.left } : { visibility: "hidden" }}
        className="fixed z-30 w-56 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
        {actions.map((a) => (
          <button key={a.label} type="button" role="menuitem" disabled={a.disabled} title={a.disabled ? a.reason : undefined}
            onClick={() => {
              setOpen(false);
              a.onSelect();
            }}
            className={`block w-full rounded-control px-3 py-1.5 text-left text-body hover:bg-subtle disabled:opacity-45 ${a.danger ? "text-danger-text" : "text-fg-1"}`}>
            {a.label}
          </button>
        ))}
      </div>
    </div>
  );
}
