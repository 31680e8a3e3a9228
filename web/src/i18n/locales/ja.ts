import type en from "./en";
const ja: typeof en = {
  app: { title: "QuvixHub", description: "AI コーディングクライアントのプロバイダーと設定を一か所で管理" },
  common: {
    save: "保存", saving: "保存中...", cancel: "キャンセル", confirm: "確認", close: "閉じる", settings: "設定",
    about: "情報", version: "バージョン", loading: "読み込み中...", success: "成功", error: "エラー", unknown: "不明",
    back: "戻る", more: "その他", retry: "再試行", notBuilt: "QuvixHub のこの部分はまだ作られていません。",
  },
  provider: { addProvider: "プロバイダーを追加", searchButtonTip: "プロバイダーを検索（{{shortcut}}）", empty: "プロバイダーはまだありません", current: "使用中" },
  notifications: {
    saveFailedGeneric: "保存に失敗しました。もう一度お試しください", settingsSaved: "設定を保存しました",
    settingsSaveFailed: "設定の保存に失敗しました: {{error}}", windowControlFailed: "ウィンドウ操作に失敗しました: {{error}}",
  },
  settings: {
    language: "言語", languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文",
    languageOptionEnglish: "English", languageOptionJapanese: "日本語", languageOptionKorean: "한국어",
    languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe",
    saveFailedGeneric: "保存に失敗しました。もう一度お試しください", autoSaveFailed: "保存に失敗しました。もう一度お試しください",
    appearance: "外観", theme: "ライトとダーク", themeSystem: "システム", themeLight: "月の表側", themeDark: "月の裏側",
    density: "表示密度", densityCompact: "コンパクト", densityComfortable: "ゆったり", zoom: "ズーム",
    zoomHint: "{{key}} と + / − / 0 でもズームを変えられます。", quotaDisplay: "クォータ表示", quotaLeft: "残り", quotaUsed: "使用済み",
    sidebarAndHeader: "サイドバーとヘッダー", showProviderSearch: "プロバイダー検索を表示", showProfileSwitcher: "プロジェクト切り替えを表示",
    newVersions: "アプリの新しいバージョン", checkToolUpdatesOnStartup: "起動時にアプリの新しいバージョンを確認",
    windowAndTerminal: "ウィンドウとターミナル", launchOnStartup: "ログイン時に起動", silentStartup: "バックグラウンドで起動",
    minimizeToTrayOnClose: "閉じるときにトレイへ最小化", useAppWindowControls: "アプリ独自のウィンドウボタンを使う",
    preferredTerminal: "使用するターミナル", appsInSidebar: "サイドバーに表示するアプリ", openApps: "アプリを開く",
    configDirectory: "設定ディレクトリ",
    sections: { general: "一般", appConfig: "アプリ設定", network: "ネットワーク", data: "データ", about: "情報" },
  },
  dbUpgrade: {
    title: "データベースのバージョンが新しすぎます",
    description: "このデータベースは新しいバージョンの QuvixHub で作成されました。続けるにはアプリを更新してください。更新してもデータは削除されません。",
    versionInfo: "データベース v{{db}} · アプリの対応 v{{supported}}", dbPath: "データベースファイル",
    checking: "利用できる更新を確認しています…", updateAvailable: "v{{version}} が利用できます。更新すると続けられます。",
    incompatibleTitle: "更新しても解決しません",
    incompatibleDescription: "すでに最新版ですが、データベース（v{{db}}）はこのアプリの対応バージョン（v{{supported}}）より新しいままです。サードパーティのクライアントや新しいビルドで作成された可能性があり、公式アプリを更新しても互換にはなりません。",
    openReleases: "リリースページを開く", openConfigDir: "設定フォルダーを開く", quit: "終了",
  },
  errors: {
    configLoadFailedTitle: "設定の読み込みに失敗しました", frontendCrashTitle: "画面で問題が発生しました",
    frontendCrashMessage: "エラーをアプリの診断ログに書き込もうとしました。画面を再読み込みし、問題が続く場合は報告の際にログを添付してください。",
    reloadInterface: "画面を再読み込み",
  },
  nav: {
    collapseSidebar: "サイドバーを折りたたむ", expandSidebar: "サイドバーを広げる", mcp: "MCP", skills: "スキル",
    prompts: "プロンプト", sessions: "セッション", usage: "使用ログ", apps: "アプリ", settings: "設定", back: "戻る",
    skipToContent: "本文へ移動",
  },
  usageLogs: {
    title: "Quvix のウェブサイトで使用ログを見る", description: "Quvix キーのリクエスト、トークン、費用はウェブサイトに一覧されています。",
    open: "使用ログを開く", copy: "リンクをコピー", copied: "リンクをコピーしました", copyFailed: "リンクをコピーできませんでした: {{error}}",
    openFailed: "ブラウザーを開けませんでした: {{error}}", why: "使用量はリクエストを処理する側で記録されるため、ウェブサイトに全体が揃っています。",
  },
  appPage: { more: "その他", viewSessions: "セッションを見る", configDirectory: "設定ディレクトリ", installAndUpgrade: "インストールと更新", hideFromSidebar: "サイドバーから隠す" },
  quvixEntry: { title: "Quvix · Route", hint: "Quvix アカウントのモデルとキー" },
  migration: {
    success: "設定を移行しました",
    skillsSuccess: "{{count}} 件のスキルを自動で統合管理に取り込みました",
    skillsFailed: "スキルの自動取り込みに失敗しました",
    skillsFailedDescription: "スキルページで「既存を取り込む」をクリックして手動で取り込んでください（または再起動して再試行してください）。",
  },
};
export default ja;
