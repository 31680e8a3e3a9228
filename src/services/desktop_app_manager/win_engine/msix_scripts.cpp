#include "services/desktop_app_manager/win_engine/msix_scripts.h"

#include "core/text/unicode.h"
#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

std::string codex_name_literal() { return powershell_quote(kCodexPackageName); }

// A package's Version is a text: sorted as one, "1.9" would beat "1.10". An unreadable version
// sorts lowest.
constexpr const char* kByVersionDescending =
    "Sort-Object -Property @{ Expression = { $v = $null; if ([version]::TryParse([string]$_.Version, [ref]$v)) { $v "
    "} else { [version]'0.0' } } } -Descending";

// `$p` = the highest-versioned registered Codex package, or $null.
std::string newest_codex_package_line() {
    return "$p = Get-AppxPackage -Name " + codex_name_literal() + " -ErrorAction SilentlyContinue | " +
           kByVersionDescending + " | Select-Object -First 1\n";
}

constexpr const char* kInstalledHashtable =
    "@{ path = [string]$p.InstallLocation; version = [string]$p.Version; arch = $null; source = 'msix'; "
    "packageFamilyName = [string]$p.PackageFamilyName }";

std::string path_text(const std::filesystem::path& path) { return core::text::path_to_utf8(path); }

} // namespace

std::string detection_script() {
    return "$ErrorActionPreference = 'SilentlyContinue'\n" + newest_codex_package_line() + "if ($null -ne $p) { " +
           kInstalledHashtable + " | ConvertTo-Json -Compress }\n";
}

std::string registered_full_name_script() {
    return "$ErrorActionPreference = 'SilentlyContinue'\n" + newest_codex_package_line() +
           "if ($null -eq $p) { 'null' } else { [string]$p.PackageFullName | ConvertTo-Json -Compress }\n";
}

std::string framework_precheck_script(const std::vector<MsixDependency>& frameworks,
                                      const std::optional<std::string>& main_arch) {
    std::string deps;
    for (const auto& dependency : frameworks) {
        if (!deps.empty()) deps += ", ";
        deps += format_dependency_hashtable(dependency);
    }
    return "$ErrorActionPreference = 'SilentlyContinue'\n"
           "$deps = @(" +
           deps +
           ")\n"
           "$mainArch = " +
           powershell_quote_or_null(main_arch) + "\n" + R"PS($missing = @()
foreach ($dep in $deps) {
  $name = [string]$dep.Name
  if ([string]::IsNullOrWhiteSpace($name)) { continue }
  $requiredArch = if ($dep.ProcessorArchitecture) { [string]$dep.ProcessorArchitecture } else { $mainArch }
  $candidates = @(Get-AppxPackage -Name $name -ErrorAction SilentlyContinue)
  if ($candidates.Count -eq 0) { $missing += "$name not installed"; continue }
  if ($dep.Publisher) {
    $publisher = [string]$dep.Publisher
    $candidates = @($candidates | Where-Object { [string]$_.Publisher -eq $publisher })
    if ($candidates.Count -eq 0) { $missing += "$name publisher $publisher not installed"; continue }
  }
  $candidates = @($candidates | Where-Object {
    $pa = [string]$_.Architecture
    [string]::IsNullOrEmpty($requiredArch) -or $requiredArch -eq 'neutral' -or [string]::IsNullOrEmpty($pa) -or $pa -eq 'Neutral' -or $pa -eq $requiredArch
  })
  if ($candidates.Count -eq 0) { $missing += "$name architecture $requiredArch not installed"; continue }
  $depPkg = $null; $best = $null
  foreach ($c in $candidates) {
    $v = $null
    if ([version]::TryParse([string]$c.Version, [ref]$v)) { if ($null -eq $best -or $v -gt $best) { $best = $v; $depPkg = $c } }
  }
  if ($dep.MinVersion) {
    $minText = [string]$dep.MinVersion
    $min = $null
    if ([version]::TryParse($minText, [ref]$min)) {
      if ($null -eq $best -or $best -lt $min) { $missing += "$name >= $minText required (installed $($depPkg.Version))" }
    }
  }
}
@{ missing = ($missing -join ', ') } | ConvertTo-Json -Compress
)PS";
}

std::string sideload_script(const std::filesystem::path& msix) {
    const std::string path = powershell_quote(path_text(msix));
    return "$ErrorActionPreference = 'Stop'\n"
           "$ProgressPreference = 'SilentlyContinue'\n"
           "try {\n"
           "  $cmd = Get-Command Add-AppxPackage\n"
           "  $params = @{}\n"
           "  if ($cmd.Parameters.ContainsKey('LiteralPath')) { $params['LiteralPath'] = " +
           path + " } else { $params['Path'] = " + path + " }\n" +
           R"PS(  if ($cmd.Parameters.ContainsKey('ForceUpdateFromAnyVersion')) { $params['ForceUpdateFromAnyVersion'] = $true }
  if ($cmd.Parameters.ContainsKey('ForceTargetApplicationShutdown')) { $params['ForceTargetApplicationShutdown'] = $true }
  elseif ($cmd.Parameters.ContainsKey('ForceApplicationShutdown')) { $params['ForceApplicationShutdown'] = $true }
  $params['ErrorAction'] = 'Stop'
  Add-AppxPackage @params | Out-Null
  )PS" + newest_codex_package_line() +
           "  $installed = $null\n"
           "  if ($null -ne $p) { $installed = " +
           kInstalledHashtable + " }\n" +
           R"PS(  @{ success = $true; message = 'Add-AppxPackage succeeded'; fallbackRecommended = $false; rawError = $null; installed = $installed } | ConvertTo-Json -Compress -Depth 4
} catch {
  @{ success = $false; message = [string]$_.Exception.Message; fallbackRecommended = $true; rawError = [string]($_ | Out-String); installed = $null } | ConvertTo-Json -Compress -Depth 4
}
)PS";
}

std::string health_check_script(bool keep_running) {
    return "$ErrorActionPreference = 'SilentlyContinue'\n"
           "$activationWindowSecs = 30\n"
           "$livenessWindowSecs = 3\n"
           "$keepRunning = " +
           std::string(keep_running ? "$true" : "$false") + "\n" + newest_codex_package_line() +
           R"PS(function Emit($h) { $h | ConvertTo-Json -Compress; exit 0 }
if ($null -eq $p) {
  Emit @{ packageRegistered = $false; statusOk = $false; status = 'not-registered'; aumidResolved = $false; missingDependencies = ''; activationOk = $false; failureKind = 'not-registered'; activationDetail = '' }
}
$status = [string]$p.Status
$statusOk = [string]::IsNullOrEmpty($status) -or $status -eq 'Ok'
$appId = ''
$missing = @()
try {
  $manifest = Get-AppxPackageManifest -Package $p.PackageFullName
  $app = @($manifest.Package.Applications.Application)[0]
  if ($app) { $appId = [string]$app.Id }
  foreach ($dep in @($manifest.Package.Dependencies.PackageDependency)) {
    $dn = [string]$dep.Name
    if ([string]::IsNullOrWhiteSpace($dn)) { continue }
    $cands = @(Get-AppxPackage -Name $dn)
    if ($dep.Publisher) { $cands = @($cands | Where-Object { [string]$_.Publisher -eq [string]$dep.Publisher }) }
    $depArch = if ($dep.ProcessorArchitecture) { [string]$dep.ProcessorArchitecture } else { [string]$p.Architecture }
    $usable = @($cands | Where-Object {
      $pa = [string]$_.Architecture
      [string]::IsNullOrEmpty($depArch) -or $depArch -eq 'neutral' -or $depArch -eq 'Neutral' -or [string]::IsNullOrEmpty($pa) -or $pa -eq 'Neutral' -or $pa -eq $depArch
    })
    if ($usable.Count -eq 0) {
      if ($cands.Count -gt 0) { $missing += "$dn architecture $depArch not installed" } else { $missing += "$dn not installed" }
      continue
    }
    $depPkg = $usable | Sort-Object -Property { [version][string]$_.Version } -Descending | Select-Object -First 1
    $depMinText = [string]$dep.MinVersion
    if ($depMinText -and ([version][string]$depPkg.Version) -lt ([version]$depMinText)) { $missing += "$dn >= $depMinText required (installed $($depPkg.Version))" }
  }
} catch { }
$aumidResolved = -not [string]::IsNullOrEmpty($appId)
$activationOk = $false; $failureKind = ''; $activationDetail = ''
function Under($path, $root) {
  if ([string]::IsNullOrEmpty($path)) { return $false }
  try { $path = (Convert-Path -LiteralPath $path).TrimEnd('\') } catch { }
  return $path.Equals($root, [StringComparison]::OrdinalIgnoreCase) -or $path.StartsWith($root + '\', [StringComparison]::OrdinalIgnoreCase)
}
function ImagePath($proc) {
  $path = [string]$proc.Path
  if (-not $path) { try { $path = [string]$proc.MainModule.FileName } catch { } }
  if (-not $path) { $path = [string](Get-CimInstance Win32_Process -Filter "ProcessId = $($proc.Id)").ExecutablePath }
  return $path
}
function PackageProcs($root) { @(Get-Process -Name Codex, ChatGPT | Where-Object { Under (ImagePath $_) $root }) }
function StopPackageProcs($root) {
  $until = (Get-Date).AddSeconds(5)
  do {
    $procs = PackageProcs $root
    foreach ($proc in $procs) { Stop-Process -Id $proc.Id -Force }
    Start-Sleep -Milliseconds 200
  } while ((PackageProcs $root).Count -gt 0 -and (Get-Date) -lt $until)
  return (PackageProcs $root).Count -eq 0
}
if ($statusOk -and $aumidResolved -and $missing.Count -eq 0) {
  $id = if ($appId) { $appId } else { 'App' }
  $aumid = [string]$p.PackageFamilyName + '!' + $id
  $root = ''
  try { $root = (Convert-Path -LiteralPath $p.InstallLocation).TrimEnd('\') } catch { $root = ([string]$p.InstallLocation).TrimEnd('\') }
  $attempted = $true
  try {
    Start-Process ('shell:AppsFolder\' + $aumid) -ErrorAction Stop
    $seen = $false; $survived = $false
    $until = (Get-Date).AddSeconds($activationWindowSecs)
    while (-not $survived -and (Get-Date) -lt $until) {
      $procs = PackageProcs $root
      if ($procs.Count -eq 0) { Start-Sleep -Milliseconds 300; continue }
      $seen = $true
      $aliveUntil = (Get-Date).AddSeconds($livenessWindowSecs)
      $alive = $true
      while ((Get-Date) -lt $aliveUntil) {
        Start-Sleep -Milliseconds 250
        if ((PackageProcs $root).Count -eq 0) { $alive = $false; break }
      }
      if ($alive) { $survived = $true }
    }
    if ($survived) {
      $activationOk = $true
      if (-not $keepRunning) {
        if (-not (StopPackageProcs $root)) { $activationOk = $false; $failureKind = 'cleanup-failed'; $activationDetail = 'package process remained running after health-check cleanup' }
      }
    } elseif ($seen) {
      $failureKind = 'immediate-exit'; $activationDetail = 'package process started then exited during the liveness window'
    } else {
      $failureKind = 'activation-failed'; $activationDetail = 'no process under install location after shell activation'
    }
  } catch {
    $activationDetail = [string]$_.Exception.Message
    if ($activationDetail -match '0x80073|policy|denied|Access is denied|0x80070005|blocked') { $failureKind = 'policy' } else { $failureKind = 'activation-failed' }
  }
  if (-not $activationOk) { $null = StopPackageProcs $root }
}
Emit @{ packageRegistered = $true; statusOk = $statusOk; status = $status; aumidResolved = $aumidResolved; missingDependencies = ($missing -join ', '); activationOk = $activationOk; failureKind = $failureKind; activationDetail = $activationDetail }
)PS";
}

std::string removal_script() {
    const std::string name = codex_name_literal();
    return "$ErrorActionPreference = 'Stop'\n"
           "$ProgressPreference = 'SilentlyContinue'\n"
           "$name = " +
           name + "\n" + R"PS($notes = @()
function Add-ResidualNotes {
  try {
    $others = @(Get-AppxPackage -AllUsers -Name $name -ErrorAction Stop)
    if ($others.Count -gt 0) { $script:notes += ('MSIX package still exists for another user or elevated context: ' + (($others | ForEach-Object { [string]$_.PackageFullName }) -join ', ')) }
  } catch { $script:notes += ('Could not query all-user MSIX registrations: ' + [string]$_.Exception.Message) }
  try {
    $prov = @(Get-AppxProvisionedPackage -Online -ErrorAction Stop | Where-Object { [string]$_.DisplayName -eq $name })
    if ($prov.Count -gt 0) { $script:notes += 'Provisioned MSIX package remains and may be reinstalled for new users; remove it from an elevated shell with Remove-AppxProvisionedPackage if desired.' }
  } catch { $script:notes += ('Could not query provisioned MSIX packages: ' + [string]$_.Exception.Message) }
}
try {
  $pkgs = @(Get-AppxPackage -Name $name -ErrorAction SilentlyContinue)
  if ($pkgs.Count -eq 0) {
    Add-ResidualNotes
    @{ success = $true; message = 'MSIX package was not installed'; rawError = $null; notes = @($notes) } | ConvertTo-Json -Compress
  } else {
    foreach ($pkg in $pkgs) { Remove-AppxPackage -Package $pkg.PackageFullName -ErrorAction Stop }
    Add-ResidualNotes
    @{ success = $true; message = 'Remove-AppxPackage succeeded'; rawError = $null; notes = @($notes) } | ConvertTo-Json -Compress
  }
} catch {
  @{ success = $false; message = [string]$_.Exception.Message; rawError = [string]($_ | Out-String); notes = @($notes) } | ConvertTo-Json -Compress
}
)PS";
}

std::string launch_script() {
    return "$ErrorActionPreference = 'Stop'\n" + newest_codex_package_line() +
           R"PS(if ($null -eq $p) { throw 'Codex is not installed' }
$app = @((Get-AppxPackageManifest -Package $p.PackageFullName).Package.Applications.Application)[0]
$id = [string]$app.Id
if ([string]::IsNullOrEmpty($id)) { $id = 'App' }
Start-Process ('shell:AppsFolder\' + [string]$p.PackageFamilyName + '!' + $id)
)PS";
}

std::string app_entry_query_script(const std::string& package_family_name) {
    return "$ErrorActionPreference = 'Stop'\n"
           "$family = " +
           powershell_quote(package_family_name) +
           "\n"
           "$p = Get-AppxPackage -Name " +
           codex_name_literal() +
           " -ErrorAction SilentlyContinue | Where-Object { [string]$_.PackageFamilyName -eq $family } | " +
           kByVersionDescending + R"PS( | Select-Object -First 1
if ($null -eq $p) { throw 'registered Codex package not found' }
$app = @((Get-AppxPackageManifest -Package $p.PackageFullName -ErrorAction Stop).Package.Applications.Application)[0]
@{ packageFamilyName = [string]$p.PackageFamilyName; appId = [string]$app.Id } | ConvertTo-Json -Compress
)PS";
}

std::string install_location_script() {
    return "$ErrorActionPreference = 'SilentlyContinue'\n" + newest_codex_package_line() +
           R"PS(if ($null -eq $p) { 'no-package'; exit 0 }
if ([string]::IsNullOrWhiteSpace([string]$p.InstallLocation)) { 'no-location'; exit 0 }
$location = [string]$p.InstallLocation
try { $location = Convert-Path -LiteralPath $location } catch { }
$location.TrimEnd('\')
)PS";
}

std::string conflict_probe_script(const std::string& target_moniker) {
    return "$ErrorActionPreference = 'Stop'\n"
           "$TargetMoniker = " +
           powershell_quote(target_moniker) + "\n" +
           R"PS($log = 'Microsoft-Windows-AppXDeploymentServer/Operational'
function Data($event, $name) {
  $xml = [xml]$event.ToXml()
  $node = @($xml.Event.EventData.Data | Where-Object { $_.Name -eq $name })[0]
  if ($node) { return [string]$node.'#text' } else { return '' }
}
$found = $null
try {
  $starts = @(Get-WinEvent -FilterHashtable @{ LogName = $log; Id = 10002; StartTime = (Get-Date).AddDays(-7) } -ErrorAction Stop | Where-Object { (Data $_ 'MainPackageMoniker') -eq $TargetMoniker })
  foreach ($start in $starts) {
    if ($null -eq $start.ActivityId) { continue }
    $activity = $start.ActivityId.ToString('B')
    $related = @(Get-WinEvent -LogName $log -FilterXPath ("*[System/Correlation/@ActivityID='" + $activity + "']") -ErrorAction Stop)
    $terminal = @($related | Where-Object { ($_.Id -eq 400 -and $_.Opcode -eq 2) -or $_.Id -eq 401 -or $_.Id -eq 404 })
    if ($terminal.Count -gt 0) { continue }
    $record = @($related | Where-Object { $_.Id -eq 603 })[0]
    if ($null -eq $record) { continue }
    if ((Data $record 'DeploymentOperation') -ne '4') { continue }
    if ((Data $record 'CallingProcess') -notmatch '(^|,)wuauserv($|,)') { continue }
    if ([string]$record.UserId -ne 'S-1-5-18') { continue }
    $found = @{ activityId = $activity; fileId = (Data $record 'Path') }
    break
  }
} catch { $found = $null }
if ($null -eq $found) {
  @{ active = $false; activityId = $null; fileId = $null; message = 'No conflicting SYSTEM Windows Update deployment' } | ConvertTo-Json -Compress -Depth 3
} else {
  @{ active = $true; activityId = $found.activityId; fileId = $found.fileId; message = 'SYSTEM Windows Update owns an active stage operation for the exact target package' } | ConvertTo-Json -Compress -Depth 3
}
)PS";
}

namespace {

// The watchdogs run as their own hidden PowerShell; their values are literals already, and
// the helper fills in only numbers and names of the fixed service list.
std::string deadline_watchdog_template(const RecoveryHelperValues& v) {
    return "$ErrorActionPreference = 'SilentlyContinue'\n"
           "$done = " +
           powershell_quote(path_text(v.done_file)) +
           "\n"
           "$timedOut = " +
           powershell_quote(path_text(v.timed_out_file)) +
           "\n"
           "$deadline = " +
           std::to_string(v.deadline_unix_ms) + "\n" +
           R"PS($helperPid = __HELPER_PID__
$helperStart = __HELPER_START__
$services = @(__SERVICES__)
while ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -lt $deadline) {
  if (Test-Path -LiteralPath $done) { Remove-Item -LiteralPath $done -Force; exit 0 }
  Start-Sleep -Seconds 1
}
if (Test-Path -LiteralPath $done) { Remove-Item -LiteralPath $done -Force; exit 0 }
Set-Content -LiteralPath $timedOut -Value 'timed-out'
$helper = Get-Process -Id $helperPid
if ($helper -and $helper.StartTime.ToUniversalTime().Ticks -eq $helperStart) { Stop-Process -Id $helperPid -Force }
foreach ($s in $services) { Start-Service -Name $s }
)PS";
}

std::string restore_watchdog_template(const RecoveryHelperValues& v) {
    return "$ErrorActionPreference = 'SilentlyContinue'\n"
           "$restore = " +
           powershell_quote(path_text(v.restore_file)) +
           "\n"
           "$limit = " +
           std::to_string(v.restore_watchdog_limit.count()) + "\n" +
           R"PS($services = @(__SERVICES__)
$waited = 0
while ($waited -lt $limit -and -not (Test-Path -LiteralPath $restore)) { Start-Sleep -Seconds 1; $waited++ }
foreach ($s in $services) { Start-Service -Name $s }
)PS";
}

} // namespace

std::string recovery_helper_script(const RecoveryHelperValues& v) {
    return "$ErrorActionPreference = 'Stop'\n"
           "$moniker = " +
           powershell_quote(v.moniker) +
           "\n"
           "$activityId = " +
           powershell_quote(v.activity_id) +
           "\n"
           "$fileId = " +
           powershell_quote(v.file_id) +
           "\n"
           "$restoreFile = " +
           powershell_quote(path_text(v.restore_file)) +
           "\n"
           "$startedFile = " +
           powershell_quote(path_text(v.started_file)) +
           "\n"
           "$doneFile = " +
           powershell_quote(path_text(v.done_file)) +
           "\n"
           "$timedOutFile = " +
           powershell_quote(path_text(v.timed_out_file)) +
           "\n"
           "$deadline = " +
           std::to_string(v.deadline_unix_ms) +
           "\n"
           "$restoreLimit = " +
           std::to_string(v.restore_watchdog_limit.count()) +
           "\n"
           "$deadlineWatchdog = " +
           powershell_quote(deadline_watchdog_template(v)) +
           "\n"
           "$restoreWatchdog = " +
           powershell_quote(restore_watchdog_template(v)) + "\n" +
           R"PS($log = 'Microsoft-Windows-AppXDeploymentServer/Operational'
$fixedServices = @('InstallService', 'wuauserv', 'DoSvc', 'AppXSvc', 'ClipSVC')
$restoreList = @()
function Data($event, $name) {
  $xml = [xml]$event.ToXml()
  $node = @($xml.Event.EventData.Data | Where-Object { $_.Name -eq $name })[0]
  if ($node) { return [string]$node.'#text' } else { return '' }
}
function ServiceList($names) { (@($names | Where-Object { $fixedServices -contains $_ } | ForEach-Object { "'" + $_ + "'" })) -join ', ' }
function Start-Watchdog($template, $names) {
  $self = Get-Process -Id $PID
  $text = $template.Replace('__HELPER_PID__', [string]$PID).Replace('__HELPER_START__', [string]$self.StartTime.ToUniversalTime().Ticks).Replace('__SERVICES__', (ServiceList $names))
  $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($text))
  Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList ('-NoProfile -NonInteractive -EncodedCommand ' + $encoded) -WindowStyle Hidden | Out-Null
}
function Restore-Services { foreach ($s in $script:restoreList) { try { Start-Service -Name $s -ErrorAction Stop } catch { } } }
function Signal-Done { Set-Content -LiteralPath $doneFile -Value 'done' }
try {
  Set-Content -LiteralPath $startedFile -Value 'started'
  foreach ($s in $fixedServices) { $svc = Get-Service -Name $s -ErrorAction SilentlyContinue; if ($svc -and $svc.Status -eq 'Running') { $restoreList += $s } }
  if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $deadline) { throw 'Offline AppX recovery deadline expired before mutation began' }
  Start-Watchdog $deadlineWatchdog $restoreList
  Start-Watchdog $restoreWatchdog $restoreList
  $related = @(Get-WinEvent -LogName $log -FilterXPath ("*[System/Correlation/@ActivityID='" + $activityId + "']") -ErrorAction SilentlyContinue)
  $terminal = @($related | Where-Object { ($_.Id -eq 400 -and $_.Opcode -eq 2) -or $_.Id -eq 401 -or $_.Id -eq 404 })
  if ($terminal.Count -gt 0) { Signal-Done; exit 0 }
  $start = @($related | Where-Object { $_.Id -eq 10002 })[0]
  $record = @($related | Where-Object { $_.Id -eq 603 })[0]
  if ($null -eq $start -or $null -eq $record) { throw 'AppX activity no longer has the expected start events' }
  if ((Data $start 'MainPackageMoniker') -ne $moniker -or (Data $record 'DeploymentOperation') -ne '4' -or (Data $record 'CallingProcess') -notmatch '(^|,)wuauserv($|,)' -or [string]$record.UserId -ne 'S-1-5-18') {
    throw 'Refusing to reset an AppX activity that is not the exact SYSTEM Windows Update stage operation'
  }
  foreach ($s in @('InstallService', 'wuauserv')) { $svc = Get-Service -Name $s -ErrorAction SilentlyContinue; if ($svc -and $svc.Status -eq 'Running') { Stop-Service -Name $s -Force } }
  if ($fileId -and @(Get-Command Get-DeliveryOptimizationStatus, Delete-DeliveryOptimizationCache -ErrorAction SilentlyContinue).Count -eq 2) {
    $entry = @(Get-DeliveryOptimizationStatus -ErrorAction SilentlyContinue | Where-Object { [string]$_.FileId -eq $fileId })[0]
    if ($entry) {
      if ([string]$entry.PredefinedCallerApplication -ne 'WU Client Download') { throw 'Refusing to clear a Delivery Optimization entry not owned by Windows Update' }
      try { Delete-DeliveryOptimizationCache -FileId $fileId -Force -ErrorAction Stop } catch { }
    }
  }
  $do = Get-Service -Name 'DoSvc' -ErrorAction SilentlyContinue
  if ($do -and $do.Status -eq 'Running') { Stop-Service -Name 'DoSvc' -Force }
  $appx = Get-CimInstance Win32_Service -Filter "Name = 'AppXSvc'"
  if ($appx -and $appx.ProcessId -gt 0) {
    $hosted = @(Get-CimInstance Win32_Service -Filter ("ProcessId = " + [int]$appx.ProcessId) | Where-Object { $_.State -eq 'Running' })
    $appxCount = @($hosted | Where-Object { $_.Name -eq 'AppXSvc' }).Count
    $others = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' -and $_.Name -ne 'ClipSVC' })
    if ($appxCount -ne 1 -or $others.Count -gt 0) { throw 'Refusing to terminate an AppX service host containing unrelated services' }
    $cohosted = @($hosted | Where-Object { $_.Name -eq 'ClipSVC' } | ForEach-Object { [string]$_.Name })
    foreach ($c in $cohosted) { if ($restoreList -notcontains $c) { $restoreList += $c } }
    if ($cohosted.Count -gt 0) { Start-Watchdog $restoreWatchdog $cohosted }
    Stop-Process -Id ([int]$appx.ProcessId) -Force
    Start-Sleep -Milliseconds 500
  }
  Start-Service -Name 'AppXSvc'
  Signal-Done
  exit 0
} catch {
  Restore-Services
  Signal-Done
  exit 1
}
)PS";
}

std::string recovery_launcher_script(const std::string& helper_script) {
    const std::string argument =
        "-NoProfile -NonInteractive -EncodedCommand " + powershell_encoded_command(helper_script);
    return "$ErrorActionPreference = 'Stop'\n"
           "try {\n"
           "  $proc = Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -Verb RunAs -ArgumentList " +
           powershell_quote(argument) + " -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop\n" +
           R"PS(  @{ started = $true; exitCode = [int]$proc.ExitCode; error = '' } | ConvertTo-Json -Compress
} catch {
  @{ started = $false; exitCode = -1; error = [string]$_.Exception.Message } | ConvertTo-Json -Compress
}
)PS";
}

std::string capability_probe_script() {
    return R"PS($ErrorActionPreference = 'SilentlyContinue'
$languageMode = [string]$ExecutionContext.SessionState.LanguageMode
$constrained = $languageMode -eq 'ConstrainedLanguage'
$add = Get-Command Add-AppxPackage -ErrorAction SilentlyContinue
$svc = Get-Service AppXSvc -ErrorAction SilentlyContinue
$installer = Get-AppxPackage -Name Microsoft.DesktopAppInstaller -ErrorAction SilentlyContinue | Select-Object -First 1
$policy = $null; $policySource = ''
foreach ($key in @('HKLM:\SOFTWARE\Policies\Microsoft\Windows\Appx', 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\AppModelUnlock')) {
  try {
    $value = (Get-ItemProperty -Path $key -Name AllowAllTrustedApps -ErrorAction Stop).AllowAllTrustedApps
    if ($null -ne $value) { $policy = [int]$value; $policySource = $key; break }
  } catch { }
}
$meteredKnown = $false; $metered = $null; $costType = ''
if (-not $constrained) {
  try {
    $null = [Windows.Networking.Connectivity.NetworkInformation, Windows.Networking.Connectivity, ContentType = WindowsRuntime]
    $profile = [Windows.Networking.Connectivity.NetworkInformation]::GetInternetConnectionProfile()
    if ($profile) {
      $cost = $profile.GetConnectionCost()
      $meteredKnown = $true
      $costType = [string]$cost.NetworkCostType
      $metered = ($costType -ne 'Unrestricted') -or $cost.Roaming -or $cost.OverDataLimit
    }
  } catch { $meteredKnown = $false }
}
$deployKnown = $false; $deployOk = $false; $deployError = ''
if ($constrained) {
  $deployError = 'PackageManager probe skipped in ConstrainedLanguage'
} else {
  try {
    $null = [Windows.Management.Deployment.PackageManager, Windows.Management.Deployment, ContentType = WindowsRuntime]
    $null = New-Object Windows.Management.Deployment.PackageManager
    $deployKnown = $true; $deployOk = $true
  } catch {
    $deployKnown = $true; $deployOk = $false
    $hr = $_.Exception.HResult
    if ($hr -ne 0) { $deployError = '{0} (HRESULT=0x{1:X8})' -f $_.Exception.Message, $hr } else { $deployError = [string]$_.Exception.Message }
  }
}
@{
  languageMode = $languageMode
  addAppxPackage = ($null -ne $add)
  appxSvcExists = ($null -ne $svc)
  appxSvcStatus = $(if ($svc) { [string]$svc.Status } else { '' })
  appxSvcStartType = $(if ($svc) { [string]$svc.StartType } else { '' })
  appInstallerInstalled = ($null -ne $installer)
  appInstallerVersion = $(if ($installer) { [string]$installer.Version } else { '' })
  allowAllTrustedApps = $policy
  allowAllTrustedAppsSource = $policySource
  meteredKnown = $meteredKnown
  metered = $metered
  networkCostType = $costType
  msixDeploymentKnown = $deployKnown
  msixDeploymentOk = $deployOk
  msixDeploymentError = $deployError
} | ConvertTo-Json -Compress
)PS";
}

} // namespace quvix::services::desktop_app_manager::win_engine
