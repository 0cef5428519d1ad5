# The detection script of touchpatch-deploy.cmd for Intune and Configuration Manager: touchpatch
# is detected (exit status 0, and a line on the output) when the marker that the install command
# keeps names the controller present now as patched. Wine has no PowerShell: the lab runs the
# same command from cmd /c.
Get-Content -LiteralPath "$env:ProgramData\touchpatch\patched.json" -Raw -ErrorAction SilentlyContinue | & "$env:ProgramData\touchpatch\touchpatch-cli.exe" detect
exit $LASTEXITCODE
