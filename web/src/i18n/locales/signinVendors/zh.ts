// The GitHub Copilot and xAI sections of the accounts centre.
import type { Bundle } from "../bundle";
import type en from "./en";

const zh: Bundle<typeof en> = {
  copilot: {
    title: "GitHub Copilot",
    help: "订阅了 Copilot 的 GitHub 账号。绑定到账号的供应商使用该账号的 Copilot 模型与额度。",
    empty: "还没有 GitHub 账号",
    enterpriseDomain: "企业版域名",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "继续",
  },
  xai: {
    title: "xAI",
    help: "Grok 供应商使用的 xAI 账号。每个账号显示其 Grok Build 额度。",
    empty: "还没有 xAI 账号",
  },
  pending: {
    copyCode: "复制代码",
    copyLink: "复制链接",
    openFailed: "此电脑无法打开登录页面。请自行打开此链接：", enterCodeByHand: "然后在该页面中输入此代码：",
    openPage: "打开页面",
    cancel: "取消",
  },
  failure: {
    openApps: "打开“应用”页面",
    toolMissing: "此电脑未安装 {{tool}}。请在“应用”页面安装后，再添加 {{vendor}} 账号。",
    unreachable: "无法连接 {{vendor}}：找不到该地址。请检查网络连接或代理后重试。",
    refused: "{{vendor}} 拒绝了连接。请检查代理设置或防火墙后重试。",
    timedOut: "{{vendor}} 未及时响应。请检查网络连接后重试。",
    cancelled: "{{vendor}} 登录已取消。准备好后可重新开始。",
  },
};
export default zh;
