// The Quvix page: the sign-in state (checking, signed in, signed out), the navigation of the
// signed-in account and its sections. Whether the account is signed in comes from the
// dashboard, which is checked on entering (unless read in the last 30 s), then re-checked every
// 300 s and on focus; a failed silent check changes nothing shown.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { quvixApi } from "../lib/api/quvix";
import { settingsApi } from "../lib/api/settings";
import { authApi } from "../lib/api/accounts";
import { rawErrorText } from "../lib/errorText";
import { PageHeader, Button, cx } from "../components/ui";
import { toast } from "../components/toast";
import { AccountChangedError } from "./quvixSession";
import { DASHBOARD_KEY, dropAccount, forgetStaleDashboard, useDashboard, useQuvixError } from "./useQuvix";
import { SignInCard, storedEmail, type ShownError } from "./SignInCard";
import { OverviewSection } from "./OverviewSection";
import { KeysSection } from "./KeysSection";
import { GroupsSection } from "./GroupsSection";
import { DeploySection } from "./DeploySection";
import { ImagesSection } from "./ImagesSection";
import { IconBrowser, IconDeploy, IconImage, IconKey, IconLayers, IconOverview, IconSignOut, Spinner } from "./icons";
import { QUVIX_WEB_CONSOLE_URL } from "./links";

type Section = "overview" | "keys" | "groups" | "deploy" | "images" | "web";

const SECTIONS: { id: Section; labelKey: string; icon: ReactNode }[] = [
  { id: "overview", labelKey: "quvixPage.nav.overview", icon: <IconOverview /> },
  { id: "keys", labelKey: "quvixPage.nav.keys", icon: <IconKey /> },
  { id: "groups", labelKey: "quvixPage.nav.groups", icon: <IconLayers /> },
  { id: "deploy", labelKey: "quvixPage.nav.deploy", icon: <IconDeploy /> },
  { id: "images", labelKey: "quvixPage.nav.images", icon: <IconImage /> },
  { id: "web", labelKey: "quvixPage.nav.web", icon: <IconBrowser /> },
];

export default function QuvixPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  // Once, before the dashboard is watched.
  useState(() => forgetStaleDashboard(client));
  const dashboard = useDashboard();
  const [section, setSection] = useState<Section>("overview");
  const [signingOut, setSigningOut] = useState(false);

  const data = dashboard.data;
  // The sign-in field starts from the address last signed in with; a saved session's e-mail
  // takes its place in the field, but only a sign-in stores an address for later visits.
  const [email, setEmail] = useState(storedEmail);
  const connectedEmail = data?.connected ? data.email : null;
  useEffect(() => {
    if (connectedEmail) setEmail(connectedEmail);
  }, [connectedEmail]);
  // A dashboard read for an account that has since changed says nothing about this one.
  const checkFailed = dashboard.isError && !(dashboard.error instanceof AccountChangedError);
  const state = data ? (data.connected ? "signedIn" : "signedOut") : checkFailed ? "signedOut" : "checking";
  const checkError: ShownError | null = !data && checkFailed
    ? { text: quvixError(dashboard.error, "quvixAccount.connectFailed") || t("quvixAccount.connectFailed"), raw: rawErrorText(dashboard.error).trim() }
    : null;

  const signOut = async () => {
    setSigningOut(true);
    try {
      await quvixApi.logout();
      setSection("overview");
      dropAccount(client);
      // Signed out is known now: the sign-in card shows at once, not a new check of the session.
      client.setQueryData(DASHBOARD_KEY, { connected: false });
    } catch (e) {
      toast.error(t("dashboard.account.logoutFailed"), { description: quvixError(e) || undefined });
    } finally {
      setSigningOut(false);
    }
  };

  let body: ReactNode;
  if (state === "checking") {
    body = (
      <div className="flex flex-1 items-center justify-center gap-2 text-body text-fg-3" data-testid="quvix-checking">
        <Spinner />{t("quvixAccount.checking")}
      </div>
    );
  } else if (state === "signedOut") {
    body = <SignInCard email={email} onEmailChange={setEmail} checkError={checkError} onRecheck={() => void dashboard.refetch()}
      onSignedIn={() => setSection("overview")} />;
  } else {
    body = (
      <div className="flex min-h-0 flex-1">
        <nav className="flex w-[180px] shrink-0 flex-col gap-0.5 border-r border-line p-2" aria-label={t("quvixEntry.title")} data-testid="quvix-nav">
          {SECTIONS.map((s) => (
            <Button key={s.id} variant="ghost" aria-current={section === s.id ? "page" : undefined} onClick={() => setSection(s.id)}
              className={cx("w-full justify-start", section === s.id && "bg-selected text-fg-1")} data-testid={`quvix-nav-${s.id}`}>
              {s.icon}{t(s.labelKey)}
            </Button>
          ))}
          <div className="mt-auto">
            <Button variant="ghost" className="w-full justify-start" onClick={() => void signOut()} disabled={signingOut} data-testid="quvix-signout">
              <IconSignOut />{t("dashboard.account.logout")}
            </Button>
          </div>
        </nav>
        <div className="min-w-0 flex-1 overflow-auto p-6" data-testid={`quvix-section-${section}`}>
          {section === "overview" ? <OverviewSection /> : null}
          {section === "keys" ? <KeysSection /> : null}
          {section === "groups" ? <GroupsSection /> : null}
          {section === "deploy" ? <DeploySection /> : null}
          {section === "images" ? <ImagesSection /> : null}
          {section === "web" ? <WebConsoleSection /> : null}
        </div>
      </div>
    );
  }

  return (
    <>
      <PageHeader title={t("quvixEntry.title")} />
      <div className="flex min-h-0 flex-1 flex-col" data-testid="quvix-page" data-state={state}>{body}</div>
    </>
  );
}

function WebConsoleSection() {
  const { t } = useTranslation();
  const open = () => settingsApi.openExternal(QUVIX_WEB_CONSOLE_URL).catch(() => toast.error(t("quvixWebConsole.openFailed")));
  const copy = () => authApi.copyText(QUVIX_WEB_CONSOLE_URL).then(() => toast.success(t("quvixWebConsole.copied")),
    () => toast.error(t("quvixWebConsole.copyFailed")));
  return (
    <section className="flex max-w-[640px] flex-col gap-3" data-testid="quvix-web-console">
      <h2 className="text-page font-semibold text-fg-1">{t("quvixWebConsole.title")}</h2>
      <p className="text-body text-fg-2">{t("quvixWebConsole.description")}</p>
      <p className="text-caption text-fg-3">{t("quvixWebConsole.guide")}</p>
      <div className="flex gap-2">
        <Button onClick={() => void open()} data-testid="quvix-web-open">{t("quvixWebConsole.open")}</Button>
        <Button variant="outline" onClick={() => void copy()} data-testid="quvix-web-copy">{t("quvixWebConsole.copy")}</Button>
      </div>
      <code className="select-all font-mono text-caption text-fg-3">{QUVIX_WEB_CONSOLE_URL}</code>
    </section>
  );
}
