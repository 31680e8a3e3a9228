// The three cached loaders of the reader: the transcript, a long block's content and images.
import { useCallback, useEffect, useRef, useState } from "react";
import { infiniteQueryOptions, type QueryClient, useInfiniteQuery, useQuery, useQueryClient } from "@tanstack/react-query";
import { sessionsApi } from "../lib/api/content";
import {
  addPage, blockContentKey, dataUrl, sessionBlocksKey, ImageCache, loadTranscript, PAGE_CHARS, transcriptProgress, type PagedContent, type StreamState,
  type TranscriptProgress,
} from "./loaders";
import type { BlockPage, ContentRef, ImageRef, SessionChunk, SessionMessage } from "./types";

export const transcriptKey = (appId: string, sourcePath: string) => ["sessionTranscript", appId, sourcePath] as const;

/** Forgets what was read of deleted sessions: their transcripts and the long blocks loaded from them. */
export function dropSessionReads(client: QueryClient, gone: readonly { providerId: string; sourcePath?: string }[]) {
  for (const g of gone) {
    client.removeQueries({ queryKey: transcriptKey(g.providerId, g.sourcePath ?? "") });
    client.removeQueries({ queryKey: sessionBlocksKey(g.providerId, g.sourcePath ?? "") });
  }
}

export interface TranscriptView {
  state: StreamState | undefined;
  streaming: boolean;
  progress: TranscriptProgress;
  loading: boolean;
  error: unknown;
  refetch: () => Promise<unknown>;
}

/** The transcript query of one session: its key, its load and how long an answer holds. */
export function transcriptQuery(client: QueryClient, appId: string | undefined, sourcePath: string | undefined) {
  const key = transcriptKey(appId ?? "", sourcePath ?? "");
  return {
    queryKey: key,
    enabled: !!appId && !!sourcePath,
    // The page's read rules otherwise (one retry, a reload when the window comes back into focus):
    // a reload of a complete transcript shows only its end result, never a half-filled reader.
    staleTime: 30_000,
    queryFn: async () => {
      const before = client.getQueryData<StreamState>(key);
      // Only the first load of a transcript fills the reader as it streams in.
      const progressive = !before?.done;
      return loadTranscript({
        stream: (onChunk) => sessionsApi.streamMessages<SessionChunk>(appId!, sourcePath!, onChunk),
        getMessages: () => sessionsApi.getMessages(appId!, sourcePath!) as Promise<SessionMessage[]>,
      }, appId!, (s) => {
        if (progressive) client.setQueryData(key, { ...s, done: false });
      });
    },
  };
}

export function useTranscript(appId: string | undefined, sourcePath: string | undefined): TranscriptView {
  const client = useQueryClient();
  const options = transcriptQuery(client, appId, sourcePath);
  const enabled = options.enabled;
  const query = useQuery(options);
  const state = query.data;
  return {
    state,
    streaming: enabled && !query.isError && (!state || !state.done),
    progress: transcriptProgress(state),
    loading: query.isLoading,
    error: query.error,
    refetch: query.refetch,
  };
}

export interface BlockContentView extends Partial<PagedContent> {
  loading: boolean;
  error: unknown;
  loadMore: () => void;
}

/** The pages of one long block: read once and kept (a block of a written session does not change). */
export function blockContentQuery(appId: string, sourcePath: string, ref: ContentRef | undefined, enabled: boolean) {
  return infiniteQueryOptions({
    queryKey: ref ? blockContentKey(appId, sourcePath, ref) : ["sessionBlockContent", "none"],
    enabled: enabled && !!ref,
    staleTime: Infinity,
    initialPageParam: 0,
    queryFn: ({ pageParam }) =>
      sessionsApi.getBlockContent(appId, sourcePath, ref, pageParam, PAGE_CHARS) as Promise<BlockPage>,
    getNextPageParam: (last, pages) => {
      const loaded = pages.reduce<PagedContent | null>((acc, p) => addPage(acc, p), null);
      return loaded?.hasMore ? last.nextOffset : undefined;
    },
  });
}

export function useBlockContent(appId: string, sourcePath: string, ref: ContentRef | undefined, enabled: boolean): BlockContentView {
  const query = useInfiniteQuery(blockContentQuery(appId, sourcePath, ref, enabled));
  const content = query.data?.pages.reduce<PagedContent | null>((acc, p) => addPage(acc, p), null) ?? null;
  return {
    ...(content ?? {}),
    loading: query.isLoading || query.isFetchingNextPage,
    error: query.error,
    loadMore: () => void query.fetchNextPage(),
  };
}

export const imageCache = new ImageCache({
  fetch: (appId, sourcePath, image) => sessionsApi.getImage(appId, sourcePath, image),
  createUrl: dataUrl,
  // Data URLs hold nothing outside the string.
  revokeUrl: () => {},
});

export function useSessionImage(appId: string, sourcePath: string, image: ImageRef | undefined, visible: boolean) {
  const [state, setState] = useState<{ url?: string; loading: boolean; error?: unknown }>({ loading: false });
  useEffect(() => {
    if (!image || !visible) return;
    let live = true;
    setState({ loading: true });
    cacheAcquire(appId, sourcePath, image).then((url) => live && setState({ url, loading: false }),
      (error) => live && setState({ loading: false, error }));
    return () => {
      live = false;
      imageCache.release(appId, sourcePath, image);
    };
  }, [appId, sourcePath, image, visible]);
  return state;
}

const cacheAcquire = (appId: string, sourcePath: string, image: ImageRef) => imageCache.acquire(appId, sourcePath, image);

/**
 * The box that scrolls a row into view (a virtual list marks its own), else none: the window.
 * Not any box with overflow: a wide table scrolls sideways yet shows all its rows.
 */
export const viewBoxOf = (node: Element): Element | null => node.closest("[data-view-box]");

/**
 * True once the element came within `margin` pixels of the view. The margin widens the box that
 * scrolls the element: one around the window alone does nothing for a row the list still clips.
 */
export function useNearView<T extends Element>(margin = 200): [(node: T | null) => void, boolean] {
  const [seen, setSeen] = useState(false);
  const observer = useRef<IntersectionObserver | null>(null);
  const ref = useCallback((node: T | null) => {
    observer.current?.disconnect();
    if (!node || seen) return;
    observer.current = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        setSeen(true);
        observer.current?.disconnect();
      }
    }, { root: viewBoxOf(node), rootMargin: `${margin}px` });
    observer.current.observe(node);
  }, [margin, seen]);
  return [ref, seen];
}
