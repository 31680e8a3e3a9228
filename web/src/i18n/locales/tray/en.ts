// The tray panel page's own texts (the panel's labels come translated with its placement).
export default {
  loading: "Loading…",
  readFailed: "Couldn't read the tray data",
  noProviders: "No providers yet",
  crashTitle: "Something went wrong in the interface",
  crashMessage: "An attempt was made to write the error to the application diagnostic log. Reload the interface, and attach the log when opening an issue if the problem continues.",
  reloadInterface: "Reload interface",
};
