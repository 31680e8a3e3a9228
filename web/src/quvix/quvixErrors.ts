// The Quvix service's error texts in the page's language. The application words them in
// Chinese (and passes on the console's own words); each known one has a text of the page's
// own, the application's words staying under Details. A text no rule knows goes through the
// shared error mapping, and where that has nothing in the page's language the caller's own
// fallback is shown.
import { rawErrorText } from "../lib/errorText";
import { isUnexplained, localizeError, rememberShown, type Translate } from "../lib/errorLocale";

interface Rule {
  match: RegExp;
  key: string;
  /** Placeholder values from the match's groups. */
  values?: (m: RegExpExecArray) => Record<string, string>;
}

// Matched in order, against the first line; the more particular texts come first.
const RULES: Rule[] = [
  { match: /请在\s*(\d+)\s*秒后重试/, key: "rateLimited", values: (m) => ({ seconds: m[1] }) },
  { match: /恢复 Quvix 原分组失败|远端状态不确定/, key: "undoFailed" },
  { match: /恢复本地(?:配置|分组卡|选择)失败|恢复数据库选择失败/, key: "localUndoFailed" },
  { match: /Quvix 读回的当前分组/, key: "switchReadBack" },
  { match: /分组切换未通过验证|无法读回 Quvix 当前分组|分组切换后无法确认结果/, key: "switchUnverified" },
  { match: /部分配置未能恢复/, key: "routePartial" },
  { match: /切换入口失败，已恢复原配置/, key: "routeRolledBack" },
  { match: /登录已过期|会话续期(?:失败|响应异常)|访问令牌已失效|Quvix 会话已损坏/, key: "sessionExpired" },
  { match: /^请先登录 Quvix 账号/, key: "signInFirst" },
  { match: /请求结果未确认|已提交创建，但暂未出现在账号中/, key: "unconfirmed" },
  { match: /用户名或密码错误|密码错误/, key: "wrongPassword" },
  { match: /^邮箱和密码不能为空/, key: "emailPasswordRequired" },
  { match: /两步验证/, key: "twoFactor" },
  { match: /^请输入有效的 Quvix 访问令牌/, key: "tokenInvalid" },
  { match: /访问令牌验证失败|未返回账号信息，无法连接访问令牌/, key: "tokenRefused" },
  { match: /无法通过代理/, key: "proxyUnreachable" },
  { match: /响应超时/, key: "timeout" },
  { match: /无法连接服务器|暂时无法连接 Quvix 控制台|连接 Quvix 服务失败/, key: "unreachable" },
  // The images section's texts live in its own group; their keys are written whole.
  { match: /^所选生图分组不可用/, key: "quvixImages.errors.groupUnavailable" },
  { match: /^参考图数据无效|^批量生图参考图数据无效/, key: "quvixImages.errors.referenceInvalid" },
  { match: /^Grok 生图暂不支持参考图/, key: "quvixImages.problems.grokReferences" },
  { match: /^未找到所选批量生图凭证/, key: "quvixImages.errors.batchKeyMissing" },
  { match: /^所选批量生图凭证未启用/, key: "quvixImages.errors.batchKeyDisabled" },
  { match: /^所选凭证的分组不支持批量生图/, key: "quvixImages.errors.batchKeyGroup" },
  { match: /^单张批量生图结果过大/, key: "quvixImages.errors.imageTooLarge" },
  { match: /^批量生图(?:任务|结果)编号无效/, key: "quvixImages.errors.badBatchId" },
  { match: /^保存批量生图结果(?:任务)?失败/, key: "quvixImages.errors.saveFailed" },
  { match: /^(?:Gemini )?生图请求失败|^图片编辑请求失败/, key: "quvixImages.errors.imageRequestFailed" },
  { match: /^批量生图请求失败|^(?:下载|读取)批量生图结果失败/, key: "quvixImages.errors.batchRequestFailed" },
  { match: /此客户端已隐藏/, key: "clientHidden" },
  { match: /分组已不可用/, key: "groupGone" },
  { match: /分组 .+ 不支持(?:部署到)?当前应用|当前分组不支持此客户端|当前应用暂不支持 Quvix 分组切换/, key: "groupNotForClient" },
  { match: /已被其他程序修改，请关闭对应客户端后重试/, key: "fileChanged" },
  { match: /访问凭证名称不能超过 120 个字符/, key: "nameTooLong" },
  { match: /访问凭证名称不能为空|缺少访问凭证名称/, key: "nameRequired" },
  { match: /有效期必须在 1 到 3650 天之间/, key: "daysInvalid" },
  { match: /最多填写 100 条/, key: "tooManyIps" },
  { match: /中包含无效地址|^IP 地址格式无效/, key: "ipInvalid" },
  { match: /^本地 IP 无需查询归属地/, key: "localIp" },
  { match: /访问凭证状态无效/, key: "statusInvalid" },
  { match: /未返回完整 Key/, key: "revealFailed" },
  { match: /^API Key 不能为空/, key: "deployKeyRequired" },
  { match: /请先连接 Quvix 账号或导入 API Key|Quvix API Key 或分组尚未配置/, key: "deployNotConfigured" },
  { match: /尚未加入当前 Quvix 部署/, key: "deployNotJoined" },
  { match: /仅支持部署到/, key: "deployGroupApps" },
  { match: /该 Key 尚未绑定分组/, key: "keyNoGroup" },
  { match: /无法解析该 Key 绑定的真实分组/, key: "keyGroupUnknown" },
  { match: /请至少选择一个支持一键部署的应用|部署请求包含不支持的应用/, key: "deployApps" },
  { match: /返回内容异常|响应异常|解析 Quvix (?:登录)?响应失败/, key: "badReply" },
];

/** The key (under `quvixPage.errors`) and values of a known Quvix error text, or null. */
export function quvixErrorRule(text: string): { key: string; values: Record<string, string> } | null {
  const first = text.trim().split("\n", 1)[0];
  for (const rule of RULES) {
    const m = rule.match.exec(first);
    if (m) return { key: rule.key, values: rule.values?.(m) ?? {} };
  }
  return null;
}

/**
 * The text a failure of a Quvix call shows; empty when the error has no text, so the view
 * shows its own fallback. What is shown is remembered with the application's words, so a
 * toast or note of it carries them under Details.
 */
export function quvixErrorText(error: unknown, lang: string, t: Translate, fallback = ""): string {
  const raw = rawErrorText(error).trim();
  if (!raw) return fallback;
  const rule = quvixErrorRule(raw);
  let shown: string;
  if (rule) shown = t(rule.key.includes(".") ? rule.key : `quvixPage.errors.${rule.key}`, rule.values);
  else {
    shown = localizeError(raw, lang, t);
    if (isUnexplained(shown, t) && fallback) shown = fallback;
  }
  rememberShown(shown, raw);
  return shown;
}
