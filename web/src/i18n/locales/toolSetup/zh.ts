import type { Bundle } from "../bundle";
import type en from "./en";

const bundle: Bundle<typeof en> = {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}} 可从 {{current}} 更新到 {{latest}}", update: "更新",
      checking: "正在检查 {{name}}…", finalizing: "正在完成 {{name}}…", updating: "正在处理 {{name}}…", title: "设置 {{name}}",
      notInstalled: "这台电脑上没有安装 {{name}}。", askInstall: "现在安装，即可在终端中使用这些供应商。", install: "安装",
      stages: { preparing: "正在准备", success: "完成" },
      installSuccess: "{{name}} 已安装", updateSuccess: "{{name}} 已更新",
      installFailed: "{{name}} 安装失败", updateFailed: "{{name}} 更新失败", verificationFailed: "操作完成后工具没有响应",
    },
    account: { login: "登录", loginSuccess: "已登录", loginFailed: "登录失败", email: "邮箱", password: "密码" },
  },
  deployment: {
    wizard: {
      account: { title: "登录 Quvix", description: "登录后即可直接使用托管分组。" },
      environment: { inspectFailed: "检查本地环境失败" },
    },
  },
};
export default bundle;
