# The detection script of touchpatch-deploy.cmd for Intune and Configuration Manager: touchpatch
# is detected (exit status 0, and a line on the output) when the marker that the install command
# keeps names the controller present now as patched; touchpatch-cli.exe detect decides.
# Standard users may make folders and files in %ProgramData%, and this script runs as SYSTEM: the
# program run is the Windows Installer package's, under Program Files, never one found in
# %ProgramData%; and the marker counts only where the folder and the file are no links, are owned
# by SYSTEM or the Administrators group (as the install command makes them), and the file is a
# file. Anything else is no record. Wine has no PowerShell: the lab runs the same command from
# cmd /c.
$folder = Join-Path $env:ProgramData 'touchpatch'
$marker = Join-Path $folder 'patched.json'
$program = Join-Path ([Environment]::GetFolderPath('ProgramFilesX86')) 'touchpatch\touchpatch-cli.exe'
$record = ''
$found = @(Get-Item -LiteralPath $folder, $marker -Force -ErrorAction SilentlyContinue)
$ours = $found.Count -eq 2 -and -not $found[1].PSIsContainer
foreach ($item in $found) {
    $owner = (Get-Acl -LiteralPath $item.FullName).GetOwner([Security.Principal.SecurityIdentifier]).Value
    if ($item.Attributes -band [IO.FileAttributes]::ReparsePoint -or $owner -notin 'S-1-5-18', 'S-1-5-32-544') { $ours = $false }
}
if ($ours) { $record = [IO.File]::ReadAllText($marker) }
$record | & $program detect
exit $LASTEXITCODE
