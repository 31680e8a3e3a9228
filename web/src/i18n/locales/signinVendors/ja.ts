// The GitHub Copilot and xAI sections of the accounts centre.
import type { Bundle } from "../bundle";
import type en from "./en";

const texts: Bundle<typeof en> = {
  copilot: {
    title: "GitHub Copilot",
    help: "Copilot を契約している GitHub アカウント。アカウントに紐づいたプロバイダーはその Copilot モデルと使用枠を使います。",
    empty: "GitHub アカウントはまだありません",
    enterpriseDomain: "Enterprise のドメイン",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "続行",
  },
  xai: {
    title: "xAI",
    help: "Grok プロバイダーが使う xAI アカウント。各アカウントに Grok Build のクレジットを表示します。",
    empty: "xAI アカウントはまだありません",
  },
  pending: {
    copyCode: "コードをコピー",
    copyLink: "リンクをコピー",
    openFailed: "このコンピューターではサインインページを開けませんでした。このリンクを自分で開いてください：", enterCodeByHand: "そのページでこのコードを入力してください：",
    openPage: "ページを開く",
    cancel: "キャンセル",
  },
  failure: {
    openApps: "「アプリ」を開く",
    toolMissing: "このコンピューターに {{tool}} がインストールされていません。「アプリ」ページでインストールしてから、{{vendor}} アカウントをもう一度追加してください。",
    unreachable: "{{vendor}} に接続できません。アドレスが見つかりませんでした。ネットワーク接続またはプロキシを確認して、もう一度お試しください。",
    refused: "{{vendor}} が接続を拒否しました。プロキシ設定またはファイアウォールを確認して、もう一度お試しください。",
    timedOut: "{{vendor}} から時間内に応答がありませんでした。ネットワーク接続を確認して、もう一度お試しください。",
    cancelled: "{{vendor}} のサインインはキャンセルされました。準備ができたらもう一度開始してください。",
  },
};
export default texts;
