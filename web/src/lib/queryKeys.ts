// The keys of the page's server data, in one place, so that every invalidation names the
// query it means.
export const queryKeys = {
  mcp: {
    all: ["mcp"] as const,
    servers: ["mcp", "servers"] as const,
    installed: ["mcp", "installed"] as const,
  },
  clientManager: {
    all: ["client-manager"] as const,
    info: ["client-manager", "info"] as const,
    settings: ["client-manager", "settings"] as const,
    health: ["client-manager", "health"] as const,
  },
} as const;
