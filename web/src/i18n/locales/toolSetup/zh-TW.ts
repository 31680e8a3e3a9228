import type { Bundle } from "../bundle";
import type en from "./en";

const bundle: Bundle<typeof en> = {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}} 可從 {{current}} 更新到 {{latest}}", update: "更新",
      checking: "正在檢查 {{name}}…", finalizing: "正在完成 {{name}}…", updating: "正在處理 {{name}}…", title: "設定 {{name}}",
      notInstalled: "這台電腦上沒有安裝 {{name}}。", askInstall: "現在安裝，即可在終端機中使用這些供應商。", install: "安裝",
      stages: { preparing: "正在準備", success: "完成" },
      installSuccess: "{{name}} 已安裝", updateSuccess: "{{name}} 已更新",
      installFailed: "{{name}} 安裝失敗", updateFailed: "{{name}} 更新失敗", verificationFailed: "操作完成後工具沒有回應",
    },
    account: { login: "登入", loginSuccess: "已登入", loginFailed: "登入失敗", email: "電子郵件", password: "密碼" },
  },
  deployment: {
    wizard: {
      account: { title: "登入 Quvix", description: "登入後即可直接使用託管群組。" },
      environment: { inspectFailed: "檢查本機環境失敗" },
    },
  },
};
export default bundle;
