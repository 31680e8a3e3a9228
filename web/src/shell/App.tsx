import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { ThemeProvider } from "../lib/theme";
import { Toaster } from "../components/toast";
import { ErrorBoundary } from "./ErrorBoundary";
import { DbTooNewPage } from "./DbTooNewPage";
import { Shell } from "./Shell";
import { UpdateProvider } from "./update";
import { DeepLinkDialog } from "../deeplink/DeepLinkDialog";

export interface InitError {
  path?: string;
  error?: string;
  kind?: string;
  db_version?: number;
  supported_version?: number;
}

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { retry: 1, staleTime: 0, refetchOnWindowFocus: true },
    mutations: { retry: false },
  },
});

export function App({ initError }: { initError: InitError | null }) {
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <ThemeProvider>
          {initError ? <DbTooNewPage error={initError} /> : <UpdateProvider><Shell /></UpdateProvider>}
          {initError ? null : <DeepLinkDialog />}
          <Toaster />
        </ThemeProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
