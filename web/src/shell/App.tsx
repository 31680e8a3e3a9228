import { useEffect } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { firstScreenShown } from "../lib/useSettings";
import { ThemeProvider } from "../lib/theme";
import { Toaster } from "../components/toast";
import { ErrorBoundary } from "./ErrorBoundary";
import { DbTooNewPage } from "./DbTooNewPage";
import { Shell } from "./Shell";
import { UpdateProvider } from "./update";
import { DeepLinkDialog } from "../deeplink/DeepLinkDialog";

import { ConfigLoadFailed } from "./ConfigLoadFailed";
import type { StartupError } from "./startupError";

export type { InitError } from "./startupError";

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { retry: 1, staleTime: 0, refetchOnWindowFocus: true },
    mutations: { retry: false },
  },
});

export function App({ startup }: { startup: StartupError }) {
  // After the views of the first screen have mounted (their effects run before this one).
  useEffect(firstScreenShown, []);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <ThemeProvider>
          {startup?.kind === "dbTooNew" ? <DbTooNewPage error={startup.error} />
            : startup?.kind === "configLoad" ? <ConfigLoadFailed path={startup.path} detail={startup.detail} />
              : <UpdateProvider><Shell /></UpdateProvider>}
          {startup ? null : <DeepLinkDialog />}
          <Toaster />
        </ThemeProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
