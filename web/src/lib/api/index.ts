export * from "./providers";
export * from "./settings";
export * from "./quvix";
export * from "./content";
export * from "./accounts";
export * from "./mcp";
export * from "./deeplink";
