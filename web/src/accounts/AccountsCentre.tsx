// The accounts centre: the open-browser preference, one section per vendor (accountSections),
// the providers using each account and the removal dialog. It is the body of the side sheet
// the provider forms open (scrolled to one vendor) and of the `auth` view.
import { useLayoutEffect, useRef, useState } from "react";
import { useQueries, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { APP_NAMES, HIDDEN_APPS, type AppId } from "../lib/apps";
import { authApi, type AuthProvider } from "../lib/api/accounts";
import { providersApi, type Provider } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { Dialog } from "../components/Dialog";
import { Button, Switch } from "../components/ui";
import { toast } from "../components/toast";
import { hostKindOf } from "../shell/windowChrome";
import { ACCOUNT_SECTIONS, scrollVendor, type AccountSectionContext } from "./accountSections";
import { ACCOUNT_USER_APPS, accountUsers, removalLists, usersByApp, type AccountRemoval, type AccountUser } from "./accountUsers";
import { managedStatusKey, type ManagedAuthStatus } from "./managedAccounts";
import { setOpenBrowser, useOpenBrowser } from "./openBrowserPreference";
import { announceAccountRemoval } from "./accountRemovals";
import { queryKeys } from "../lib/queryKeys";

export const accountUserListKey = (app: AppId) => ["providers", app, "account-users"] as const;

/** The provider lists the users of an account are computed from. */
export function useAccountUserLists(): Partial<Record<AppId, Record<string, Provider>>> {
  const results = useQueries({
    queries: ACCOUNT_USER_APPS.map((app) => ({
      queryKey: accountUserListKey(app),
      queryFn: () => providersApi.getAll(app),
      staleTime: 30_000,
      retry: false,
    })),
  });
  return Object.fromEntries(ACCOUNT_USER_APPS.map((app, i) => [app, results[i]?.data ?? {}]));
}


// The vendor's own note after the dialog's lead.
const REMOVAL_NOTE: Partial<Record<AuthProvider, string>> = {
  claude_official: "authCenter.claude.removeNote",
  agy_oauth: "authCenter.agy.removeNote",
};

// The section titles the dialog names a vendor by.
const SERVICE_TITLE: Partial<Record<AuthProvider, string>> = {
  github_copilot: "signinVendors.copilot.title",
  codex_oauth: "accountsCentre.chatgpt.title",
  xai_oauth: "signinVendors.xai.title",
};

export function AccountsCentre({ scrollTo, showIntro = true, onOpenApps }: {
  scrollTo?: string | null;
  showIntro?: boolean;
  // The Apps page, where a missing tool a sign-in needs is installed.
  onOpenApps?: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const openBrowser = useOpenBrowser();
  const lists = useAccountUserLists();
  const [removal, setRemoval] = useState<AccountRemoval | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const ctx: AccountSectionContext = {
    hiddenApps: HIDDEN_APPS,
    onOpenApps,
    macos: hostKindOf(navigator.userAgent) === "mac",
    onRemove: (vendor, account) => setRemoval({ vendor: vendor as AuthProvider, account }),
    onRemoveAll: (vendor, accounts) => setRemoval({ vendor: vendor as AuthProvider, all: accounts }),
    usersOf: (vendor, account) => {
      const users = accountUsers(lists, vendor as AuthProvider, account.id, account.is_default);
      return { count: users.length, names: users.map((u) => u.name) };
    },
  };
  const sections = ACCOUNT_SECTIONS.filter((s) => s.shown?.(ctx) ?? true);
  useScrollToSection(root, scrollTo ? scrollVendor(scrollTo) : null);

  return (
    <div ref={root} className="flex flex-col gap-4" data-testid="accounts-centre">
      {showIntro ? <p className="text-caption text-fg-3">{t("settings.authCenter.description")}</p> : null}
      <div className="flex items-center gap-4 rounded-panel border border-line bg-surface px-4 py-3 shadow-v7-sm">
        <div className="min-w-0 flex-1">
          <div className="text-body text-fg-1">{t("authCenter.openBrowser.title")}</div>
          <div className="text-caption text-fg-3">{t("authCenter.openBrowser.description")}</div>
        </div>
        <Switch checked={openBrowser} label={t("authCenter.openBrowser.title")} onChange={setOpenBrowser} />
      </div>
      {sections.map((s) => <div key={s.vendor} data-account-vendor={s.vendor}>{s.render(ctx)}</div>)}
      <RemoveAccountDialog removal={removal} lists={lists} onClose={() => setRemoval(null)}
        onRemoved={async (vendor) => {
          await client.invalidateQueries({ queryKey: managedStatusKey(vendor) });
          if (vendor === "codex_oauth") await client.invalidateQueries({ queryKey: queryKeys.providers.ofApp("codex") });
        }} />
    </div>
  );
}

/**
 * Scrolls the nearest scrolling ancestor so that the vendor's section starts 16 px below its
 * top, and keeps it there while the panel's content changes size, until the user scrolls.
 */
function useScrollToSection(root: React.RefObject<HTMLDivElement | null>, vendor: string | null) {
  useLayoutEffect(() => {
    const el = root.current;
    if (!el || !vendor) return;
    let box: HTMLElement | null = el.parentElement;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
    const section = el.querySelector<HTMLElement>(`[data-account-vendor="${vendor}"]`);
    if (!box || !section) return;
    const container = box;
    const place = () => {
      const offset = section.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop - 16;
      container.scrollTop = Math.max(0, Math.min(offset, container.scrollHeight - container.clientHeight));
    };
    place();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    observer?.observe(el);
    const stop = () => {
      observer?.disconnect();
      for (const e of USER_SCROLL_EVENTS) container.removeEventListener(e, stop);
    };
    for (const e of USER_SCROLL_EVENTS) container.addEventListener(e, stop, { passive: true });
    window.addEventListener("keydown", stop, { once: true });
    return () => {
      stop();
      window.removeEventListener("keydown", stop);
    };
  }, [root, vendor]);
}

const USER_SCROLL_EVENTS = ["wheel", "touchstart", "pointerdown"] as const;

/** The removal dialog of one account or of every account of a vendor (the centre's, and the xAI picker's). */
export function RemoveAccountDialog({ removal, lists, onClose, onRemoved }: {
  removal: AccountRemoval | null;
  lists: Partial<Record<AppId, Record<string, Provider>>>;
  onClose: () => void;
  onRemoved: (vendor: AuthProvider) => Promise<void>;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [pending, setPending] = useState(false);
  if (!removal) return null;
  const { vendor } = removal;
  const all = "all" in removal;
  const service = t(SERVICE_TITLE[vendor] ?? "nav.auth");
  const status = client.getQueryData<ManagedAuthStatus>(managedStatusKey(vendor));
  const { users, stopping, moving } = removalLists(removal, lists, status?.accounts ?? []);
  const name = (app: AppId) => APP_NAMES[app];
  const groups: { title: string; users: AccountUser[] }[] = [
    { title: t(all ? "managedAuth.remove.brokenAll" : "managedAuth.remove.brokenOne"), users: stopping },
    { title: t("managedAuth.remove.moved"), users: moving },
  ];
  const confirm = async () => {
    setPending(true);
    try {
      if (all) await authApi.logout(vendor);
      else await authApi.removeAccount(vendor, removal.account.id);
      // A picker that had chosen a deleted account drops the choice.
      announceAccountRemoval({ vendor, ids: all ? null : [removal.account.id] });
      toast.success(t("managedAuth.accountRemoved"));
      onClose();
      await onRemoved(vendor);
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setPending(false);
    }
  };
  return (
    <Dialog open testId="remove-account-dialog"
      title={all ? t("managedAuth.remove.titleAll", { service }) : t("managedAuth.remove.titleOne", { login: removal.account.login })}
      onClose={() => !pending && onClose()}
      footer={(
        <>
          <Button autoFocus variant="outline" disabled={pending} onClick={onClose}>{t("common.cancel")}</Button>
          <Button variant="destructive" disabled={pending} onClick={() => void confirm()}>
            {t(all ? "managedAuth.remove.confirmAll" : "managedAuth.remove.confirmOne")}
          </Button>
        </>
      )}>
      <p>{all ? t("managedAuth.remove.leadAll", { service }) : t("managedAuth.remove.leadOne")}</p>
      {REMOVAL_NOTE[vendor] ? <p className="mt-2 text-fg-3" data-testid="remove-account-note">{t(REMOVAL_NOTE[vendor])}</p> : null}
      {users.length === 0 ? <p className="mt-3">{t(all ? "managedAuth.remove.noneAll" : "managedAuth.remove.noneOne")}</p> : groups.filter((g) => g.users.length).map((g) => (
        <div key={g.title} className="mt-3" data-testid="remove-account-group">
          <p>{g.title}</p>
          <ul className="mt-1 list-disc pl-5">{usersByApp(g.users, name).map((line) => <li key={line}>{line}</li>)}</ul>
        </div>
      ))}
    </Dialog>
  );
}
