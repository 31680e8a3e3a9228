// The tray panel page's own texts (the panel's labels come translated with its placement).
export default {
  loading: "Loading…",
  readFailed: "Couldn't read the tray data",
  noProviders: "No providers yet",
};
