// The accounts centre as the side sheet the provider forms open, scrolled to one vendor, and
// the `auth` view's page. One sheet for the whole page: asking again only changes the vendor.
import { useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { PageHeader } from "../components/ui";
import { SideSheet } from "../components/SideSheet";
import { AccountsCentre } from "./AccountsCentre";
import { HelpButton } from "./AccountCard";

let openFor: { vendor: string; serial: number } | null = null;
let serial = 0;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());

/** Opens the accounts centre over the page, at the vendor's section. */
export function openAccountsCentre(vendor: string): void {
  openFor = { vendor, serial: ++serial };
  notify();
}

export function closeAccountsCentre(): void {
  openFor = null;
  notify();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

/**
 * Mounted once by the shell; above every other sheet while open. The provider sheet under it
 * stays in sight: its back button, clicked through the veil, and Escape close the centre first.
 */
export function AccountsCentreSheet({ onOpenApps }: { onOpenApps?: () => void } = {}) {
  const { t } = useTranslation();
  const shown = useSyncExternalStore(subscribe, () => openFor);
  if (!shown) return null;
  return (
    <div className="fixed inset-0 z-50">
      <SideSheet open title={t("nav.auth")} width={560} onClose={closeAccountsCentre} closeOnOutsideClick testId="accounts-centre-sheet">
        <AccountsCentre key={shown.serial} scrollTo={shown.vendor} onOpenApps={onOpenApps} />
      </SideSheet>
    </div>
  );
}

/** The shell's `auth` view: the same centre under a header with its help and a "Beta" badge. */
export function AccountsPage({ onOpenApps }: { onOpenApps?: () => void } = {}) {
  const { t } = useTranslation();
  return (
    <>
      <PageHeader title={t("nav.auth")} actions={(
        <>
          <HelpButton title={t("nav.auth")} help={t("settings.authCenter.description")} alignEnd />
          <span className="rounded-full border border-line px-1.5 text-caption text-fg-2">{t("accountsCentre.beta")}</span>
        </>
      )} />
      <div className="min-h-0 flex-1 overflow-auto p-6"><AccountsCentre showIntro={false} onOpenApps={onOpenApps} /></div>
    </>
  );
}
