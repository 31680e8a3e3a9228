// The GitHub Copilot and xAI sections of the accounts centre.
import type { Bundle } from "../bundle";
import type en from "./en";

const texts: Bundle<typeof en> = {
  copilot: {
    title: "GitHub Copilot",
    help: "訂閱了 Copilot 的 GitHub 帳號。綁定到帳號的供應商使用該帳號的 Copilot 模型與額度。",
    empty: "尚無 GitHub 帳號",
    enterpriseDomain: "企業版網域",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "繼續",
  },
  xai: {
    title: "xAI",
    help: "Grok 供應商使用的 xAI 帳號。每個帳號顯示其 Grok Build 額度。",
    empty: "尚無 xAI 帳號",
  },
  pending: {
    copyCode: "複製代碼",
    copyLink: "複製連結",
    openFailed: "此電腦無法開啟登入頁面。請自行開啟此連結：", enterCodeByHand: "然後在該頁面中輸入此代碼：",
    openPage: "開啟頁面",
    cancel: "取消",
  },
  failure: {
    openApps: "開啟「應用程式」頁面",
    toolMissing: "這台電腦未安裝 {{tool}}。請在「應用程式」頁面安裝後，再新增 {{vendor}} 帳號。",
    unreachable: "無法連線 {{vendor}}：找不到該位址。請檢查網路連線或代理後重試。",
    refused: "{{vendor}} 拒絕了連線。請檢查代理設定或防火牆後重試。",
    timedOut: "{{vendor}} 未及時回應。請檢查網路連線後重試。",
    cancelled: "{{vendor}} 登入已取消。準備好後可重新開始。",
  },
};
export default texts;
