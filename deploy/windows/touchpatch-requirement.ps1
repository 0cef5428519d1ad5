# The requirement script for Intune: prints controller-present on a machine with a supported
# touch controller (the rule: output String, Equals, controller-present), through the
# touchpatch-cli.exe that the Windows Installer package put in the 32-bit Program Files.
& (Join-Path ([Environment]::GetFolderPath('ProgramFilesX86')) 'touchpatch\touchpatch-cli.exe') present
