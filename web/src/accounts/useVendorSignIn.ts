// One vendor's sign-in as a widget runs it (a section of the accounts centre, the xAI picker of
// the provider forms): the flow with its announcement of the link, the cancellations the vendor
// needs, the success toast and the refetch of the vendor's status.
import { useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { authApi, type AuthProvider } from "../lib/api/accounts";
import { rawErrorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { managedStatusKey } from "./managedAccounts";
import { programAnnounceActions } from "./announceActions";
import { announceSignIn, readOpenBrowser } from "./openBrowserPreference";
import { serialCancels, SignInFlow, type DeviceCodeReply, type SignInState } from "./signInFlow";

// Vendors whose sign-in holds something open until it ends (ChatGPT's callback listener):
// only they are told when an attempt is given up.
const CANCELLABLE = new Set<AuthProvider>(["codex_oauth", "agy_oauth", "claude_official"]);

export interface VendorSignIn {
  state: SignInState;
  // The last start, for "retry": the Enterprise domain and the account signed in again.
  last: { domain: string | null; target: string | null };
  busy: boolean;
  start: (domain: string | null, targetAccountId?: string | null) => void;
  stop: () => void;
  close: () => void;
  refetch: () => Promise<void>;
}

export function useVendorSignIn(provider: AuthProvider, service: string, loginMethod?: string): VendorSignIn {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [state, setState] = useState<SignInState>({ kind: "idle" });
  // The opener's failure for the running attempt: its sign-in page did not open.
  const [openError, setOpenError] = useState<string | null>(null);
  // Whether the running attempt's page was opened or its link copied, as decided at its start.
  const [opened, setOpened] = useState<boolean | undefined>(undefined);
  const [last, setLast] = useState<{ domain: string | null; target: string | null }>({ domain: null, target: null });
  const flowRef = useRef<SignInFlow | null>(null);
  const refetch = () => client.invalidateQueries({ queryKey: managedStatusKey(provider) });
  // One queue for the widget's life: its cancellations go out one after another.
  const [cancelInTurn] = useState(() => serialCancels((deviceCode) => authApi.cancelLogin(provider, deviceCode), refetch));

  // Leaving the widget stops a running sign-in: its late answers are ignored.
  useEffect(() => () => flowRef.current?.stop(), []);

  const cancel = CANCELLABLE.has(provider) ? cancelInTurn : undefined;

  const start = (domain: string | null, targetAccountId: string | null = null) => {
    setLast({ domain, target: targetAccountId });
    setOpenError(null);
    setOpened(undefined);
    flowRef.current?.stop();
    const flow = new SignInFlow({
      start: async () => (await authApi.startLogin(provider, domain, targetAccountId, loginMethod)) as DeviceCodeReply,
      announce: (reply) => {
        const openBrowser = readOpenBrowser();
        setOpened(reply.browser_opened === true || openBrowser);
        void announceSignIn(reply, openBrowser, programAnnounceActions(t, (error) => {
          if (flowRef.current === flow) setOpenError(rawErrorText(error) || String(error));
        }));
      },
      poll: (code) => authApi.pollForAccount(provider, code, domain),
      cancel,
      onChange: (next) => {
        setState(next);
        if (next.kind !== "success") return;
        toast.success(t(targetAccountId ? "authCenter.toast.reauthed" : "authCenter.toast.added", { service }));
        // A sign-in started while the status was read again keeps its own state.
        void refetch().then(() => {
          if (flowRef.current === flow) setState({ kind: "idle" });
        });
      },
    });
    flowRef.current = flow;
    void flow.start();
  };

  return {
    state: state.kind === "polling" ? { ...state, opened, ...(openError !== null ? { openError } : {}) } : state,
    last, busy: state.kind === "polling", start, refetch,
    stop: () => flowRef.current?.stop(),
    close: () => setState({ kind: "idle" }),
  };
}
