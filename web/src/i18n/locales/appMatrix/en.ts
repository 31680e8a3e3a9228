// The app matrix's texts (en).
export default {
  columnAria: "{{app}}: enabled for {{enabled}} of {{total}}",
  searchStatus_one: "{{count}} result", searchStatus_other: "{{count}} results",
  undo: "Undo",
  clearSearch: "Clear search",
  pop: {
    count: "Enabled for {{enabled}} of {{total}} {{noun}}",
    failCount_one: "{{count}} write failed", failCount_other: "{{count}} writes failed",
    enableRest: "Enable for the other {{count}}",
    enableAll: "Enable for all",
    disableAll: "Disable for all",
    scopeSearch: "Applies to the search results",
    scopeFilter: "Applies to the filtered list",
    scopeAll: "Applies to the whole list",
  },
  toast: {
    enabled_one: "Enabled in {{app}} for {{count}} item", enabled_other: "Enabled in {{app}} for {{count}} items",
    disabled_one: "Disabled in {{app}} for {{count}} item", disabled_other: "Disabled in {{app}} for {{count}} items",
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
