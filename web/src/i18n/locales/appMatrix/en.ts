// The app matrix's texts (en).
export default {
  columnAria: "{{app}}: enabled for {{enabled}} of {{total}}",
  searchStatus: "{{count}} result(s)",
  undo: "Undo",
  clearSearch: "Clear search",
  pop: {
    count: "Enabled for {{enabled}} of {{total}} {{noun}}",
    failCount: "{{count}} write(s) failed",
    enableRest: "Enable for the other {{count}}",
    enableAll: "Enable for all",
    disableAll: "Disable for all",
    scopeSearch: "Applies to the search results",
    scopeFilter: "Applies to the filtered list",
    scopeAll: "Applies to the whole list",
  },
  toast: {
    enabled: "Enabled in {{app}} for {{count}} item(s)",
    disabled: "Disabled in {{app}} for {{count}} item(s)",
    partial: "{{failed}} of {{total}} could not be written to {{app}}",
    undone: "Change undone",
  },
  cell: { on: "Enabled in {{app}}", off: "Not enabled in {{app}}", fail: "Writing to {{app}} failed" },
  ompDiscovery: {
    title: "Oh My Pi finds servers on its own",
    help: "Oh My Pi also reads other clients' folders through its discovery providers. Turn those off so that it uses only what QuvixHub writes.",
    docsLink: "How to turn discovery off",
  },
};
