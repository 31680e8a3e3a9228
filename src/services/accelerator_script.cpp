#include "services/accelerator_script.h"

namespace quvix::services {

namespace {

// The hosts-file block is three lines: the begin marker, "<IPv4> <host>", the end marker. The
// script decodes the file as it was written (BOM or not), leaves every byte outside the block
// as it was, and never writes the file in place: a stage file takes the hosts file's ACL and
// replaces it only while its bytes are still the ones read.
constexpr std::string_view kAcceleratorScript = R"PS(param(
    [ValidateSet('Disable', 'Status')][string]$Action = 'Status',
    [string]$OwnerExe = ''
)
$ErrorActionPreference = 'Stop'
$BeginMarker = '# BEGIN QUVIX ACCELERATOR'
$EndMarker = '# END QUVIX ACCELERATOR'
$TaskNames = @('QuvixSiteAccelerator', 'QuvixSiteAcceleratorRecovery')
$TaskDescription = 'Quvix managed site acceleration v2'
$HostNames = @(@@QUVIX_HOSTS@@)
$InstallDir = Join-Path $env:ProgramFiles 'QuvixAccelerator'
$HostsPath = Join-Path $env:SystemRoot 'System32\drivers\etc\hosts'

function Decode-Hosts([byte[]]$Bytes) {
    $encoding = $null
    $offset = 0
    if ($Bytes.Length -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF) {
        $encoding = New-Object System.Text.UTF8Encoding($false, $true); $offset = 3
    } elseif ($Bytes.Length -ge 2 -and $Bytes[0] -eq 0xFF -and $Bytes[1] -eq 0xFE) {
        $encoding = New-Object System.Text.UnicodeEncoding($false, $false, $true); $offset = 2
    } elseif ($Bytes.Length -ge 2 -and $Bytes[0] -eq 0xFE -and $Bytes[1] -eq 0xFF) {
        $encoding = New-Object System.Text.UnicodeEncoding($true, $false, $true); $offset = 2
    }
    $marked = $null -ne $encoding
    if (-not $marked) { $encoding = New-Object System.Text.UTF8Encoding($false, $true) }
    try {
        $text = $encoding.GetString($Bytes, $offset, $Bytes.Length - $offset)
    } catch {
        if ($marked) { throw 'HOSTS_ENCODING' }
        $codePage = [Globalization.CultureInfo]::CurrentCulture.TextInfo.ANSICodePage
        $encoding = [Text.Encoding]::GetEncoding($codePage, [Text.EncoderFallback]::ExceptionFallback,
            [Text.DecoderFallback]::ExceptionFallback)
        try { $text = $encoding.GetString($Bytes) } catch { throw 'HOSTS_ENCODING' }
    }
    if ($text.Contains([string][char]0)) { throw 'HOSTS_ENCODING' }
    $prefix = New-Object byte[] $offset
    [Array]::Copy($Bytes, $prefix, $offset)
    return @{ Text = $text; Encoding = $encoding; Prefix = $prefix }
}

function Split-Hosts([string]$Text) {
    $begin = [regex]::Matches($Text, '(?m)^' + [regex]::Escape($BeginMarker) + '\r?$').Count
    $end = [regex]::Matches($Text, '(?m)^' + [regex]::Escape($EndMarker) + '\r?$').Count
    $names = ($HostNames | ForEach-Object { [regex]::Escape($_) }) -join '|'
    $pattern = '(?m)^' + [regex]::Escape($BeginMarker) + '\r?\n([0-9.]+) (?:' + $names + ')\r?\n' +
        [regex]::Escape($EndMarker) + '(?:\r?\n|\z)'
    $blocks = [regex]::Matches($Text, $pattern)
    if ($begin -ne $end -or $begin -gt 1 -or ($begin -eq 1 -and $blocks.Count -ne 1)) { throw 'HOSTS_BLOCK_MODIFIED' }
    $ip = $null
    if ($blocks.Count -eq 1) { $ip = $blocks[0].Groups[1].Value }
    return @{ Ip = $ip; Text = [regex]::Replace($Text, $pattern, '') }
}

function Get-QuvixTask([string]$Name) {
    Get-ScheduledTask -TaskName $Name -ErrorAction SilentlyContinue | Select-Object -First 1
}

function Test-QuvixTask($Task) {
    return ($null -ne $Task) -and (([string]$Task.Description) -eq $TaskDescription)
}

if ($Action -eq 'Status') {
    $enabled = $false
    $busy = $false
    foreach ($name in $TaskNames) {
        $task = Get-QuvixTask $name
        if (Test-QuvixTask $task) {
            $enabled = $true
            if ([string]$task.State -eq 'Running') { $busy = $true }
        }
    }
    $ownerMatches = $true
    $ownerFile = Join-Path $InstallDir 'owner.txt'
    if ($OwnerExe -ne '' -and (Test-Path -LiteralPath $ownerFile -PathType Leaf)) {
        $owner = ([IO.File]::ReadAllText($ownerFile, [Text.Encoding]::UTF8)).Trim()
        $ownerMatches = $owner -eq $OwnerExe
    }
    $ip = $null
    $problem = $null
    try {
        $ip = (Split-Hosts (Decode-Hosts ([IO.File]::ReadAllBytes($HostsPath))).Text).Ip
    } catch {
        $problem = $_.Exception.Message
    }
    $status = [ordered]@{ enabled = $enabled; ip = $ip; error = $problem; busy = $busy; ownerMatches = $ownerMatches }
    [Console]::Out.WriteLine((ConvertTo-Json -Compress -InputObject $status))
    return
}

$principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { throw 'ADMIN_REQUIRED' }

$lock = $null
if (Test-Path -LiteralPath $InstallDir -PathType Container) {
    $deadline = [DateTime]::UtcNow.AddSeconds(90)
    while ($null -eq $lock) {
        try {
            $lock = [IO.File]::Open((Join-Path $InstallDir 'operation.lock'), [IO.FileMode]::OpenOrCreate,
                [IO.FileAccess]::ReadWrite, [IO.FileShare]::None)
        } catch {
            if ([DateTime]::UtcNow -ge $deadline) { throw 'BUSY' }
            Start-Sleep -Milliseconds 250
        }
    }
}
try {
    # Tasks first, so none can put the block back; a task of our name that is not ours stops
    # the removal there, before the hosts file is touched.
    foreach ($name in $TaskNames) {
        $task = Get-QuvixTask $name
        if ($null -eq $task) { continue }
        if (-not (Test-QuvixTask $task)) { throw 'TASK_CONFLICT' }
        Unregister-ScheduledTask -TaskName $name -TaskPath $task.TaskPath -Confirm:$false
    }

    $replaced = $false
    $stream = [IO.File]::Open($HostsPath, [IO.FileMode]::Open, [IO.FileAccess]::Read,
        ([IO.FileShare]::Read -bor [IO.FileShare]::Delete))
    try {
        $buffer = New-Object IO.MemoryStream
        $stream.CopyTo($buffer)
        $original = $buffer.ToArray()
        $decoded = Decode-Hosts $original
        $split = Split-Hosts $decoded.Text
        if ($split.Text -cne $decoded.Text) {
            $stage = $HostsPath + '.quvix-' + [Guid]::NewGuid().ToString('N')
            $body = $decoded.Encoding.GetBytes($split.Text)
            $bytes = New-Object byte[] ($decoded.Prefix.Length + $body.Length)
            [Array]::Copy($decoded.Prefix, 0, $bytes, 0, $decoded.Prefix.Length)
            [Array]::Copy($body, 0, $bytes, $decoded.Prefix.Length, $body.Length)
            try {
                [IO.File]::WriteAllBytes($stage, $bytes)
                Set-Acl -LiteralPath $stage -AclObject (Get-Acl -LiteralPath $HostsPath)
                $again = [IO.File]::ReadAllBytes($HostsPath)
                if (-not [Linq.Enumerable]::SequenceEqual([byte[]]$again, [byte[]]$original)) {
                    throw 'HOSTS_CONCURRENT_EDIT'
                }
                [IO.File]::Replace($stage, $HostsPath, $stage + '.backup')
                $replaced = $true
            } finally {
                Remove-Item -LiteralPath $stage -Force -ErrorAction SilentlyContinue
                Remove-Item -LiteralPath ($stage + '.backup') -Force -ErrorAction SilentlyContinue
            }
        }
    } finally {
        $stream.Dispose()
    }
    if ($replaced) { try { Clear-DnsClientCache } catch { } }
} finally {
    if ($null -ne $lock) { $lock.Dispose() }
}

if (Test-Path -LiteralPath $InstallDir -PathType Container) {
    $folder = Get-Item -LiteralPath $InstallDir -Force
    if (-not ($folder.Attributes -band [IO.FileAttributes]::ReparsePoint)) {
        Get-ChildItem -LiteralPath $InstallDir -Force -File |
            Where-Object { -not ($_.Attributes -band [IO.FileAttributes]::ReparsePoint) } |
            ForEach-Object { Remove-Item -LiteralPath $_.FullName -Force -ErrorAction SilentlyContinue }
        if (-not (Get-ChildItem -LiteralPath $InstallDir -Force)) {
            Remove-Item -LiteralPath $InstallDir -Force -ErrorAction SilentlyContinue
        }
    }
}
)PS";

std::string accelerator_ps_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

} // namespace

std::string accelerator_cleanup_script(std::string_view website_host, std::string_view api_host) {
    std::string script(kAcceleratorScript);
    const std::string names = accelerator_ps_quoted(website_host) + ", " + accelerator_ps_quoted(api_host);
    script.replace(script.find("@@QUVIX_HOSTS@@"), 15, names);
    return script;
}

} // namespace quvix::services
