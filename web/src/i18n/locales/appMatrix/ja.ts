// The app matrix's texts (ja).
export default {
  columnAria: "{{app}}：{{total}} 件中 {{enabled}} 件で有効",
  searchStatus_other: "{{count}} 件の結果",
  undo: "元に戻す",
  clearSearch: "検索をクリア",
  pop: {
    count: "{{total}} 件の{{noun}}のうち {{enabled}} 件で有効",
    failCount_other: "{{count}} 件の書き込みに失敗",
    enableRest: "残りの {{count}} 件で有効にする",
    enableAll: "すべて有効にする",
    disableAll: "すべて無効にする",
    scopeSearch: "検索結果に適用",
    scopeFilter: "絞り込んだ一覧に適用",
    scopeAll: "一覧全体に適用",
  },
  toast: {
    enabled_other: "{{app}} で {{count}} 件を有効にしました",
    disabled_other: "{{app}} で {{count}} 件を無効にしました",
    partial: "{{total}} 件中 {{failed}} 件を {{app}} に書き込めませんでした",
    undone: "変更を元に戻しました",
  },
  cell: { on: "{{app}} で有効", off: "{{app}} では無効", fail: "{{app}} への書き込みに失敗" },
  ompDiscovery: {
    title: "Oh My Pi は自分でサーバーを探します",
    help: "Oh My Pi は検出プロバイダーを通じて他のクライアントのフォルダーも読み込みます。これをオフにすると、QuvixHub が書き込んだ内容だけを使います。",
    docsLink: "検出をオフにする方法",
  },
};
