// The GitHub Copilot and xAI sections of the accounts centre.
export default {
  copilot: {
    title: "GitHub Copilot",
    help: "GitHub accounts with a Copilot subscription. Providers bound to an account use its Copilot models and quota.",
    empty: "No GitHub account yet",
    enterpriseDomain: "Enterprise domain",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "Continue",
  },
  xai: {
    title: "xAI",
    help: "xAI accounts used by Grok providers. Each account shows its Grok Build credits.",
    empty: "No xAI account yet",
  },
  pending: {
    copyCode: "Copy code",
    copyLink: "Copy link",
    openFailed: "The sign-in page could not be opened on this computer. Open this link yourself:", enterCodeByHand: "Then enter this code on that page:",
    openPage: "Open page",
    cancel: "Cancel",
  },
  failure: {
    openApps: "Open Apps",
    toolMissing: "{{tool}} is not installed on this computer. Install it on the Apps page, then add the {{vendor}} account again.",
    unreachable: "Couldn't reach {{vendor}}: the address could not be found. Check your network connection or proxy, then try again.",
    refused: "{{vendor}} refused the connection. Check your proxy settings or firewall, then try again.",
    timedOut: "{{vendor}} didn't answer in time. Check your network connection, then try again.",
    cancelled: "The {{vendor}} sign-in was cancelled. Start it again when you are ready.",
  },
};
