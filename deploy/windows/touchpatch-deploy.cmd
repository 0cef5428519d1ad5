@echo off
rem touchpatch for Windows deployment systems (Intune, Configuration Manager, a Group Policy
rem task), which run as SYSTEM where no one sees a message box: the install command.
rem   cmd /c touchpatch-deploy.cmd
rem Runs touchpatch-cli.exe patch --json from this folder, prints its JSON and exits with its
rem status (see README.txt). After a success it keeps the JSON in
rem %ProgramData%\touchpatch\patched.json, the marker that the detection rule reads.
setlocal
set "marker=%ProgramData%\touchpatch"
set "result=%TEMP%\touchpatch-result-%RANDOM%.json"
"%~dp0touchpatch-cli.exe" patch --json > "%result%"
set status=%ERRORLEVEL%
type "%result%"
if not %status% == 0 goto done
if not exist "%marker%" mkdir "%marker%"
copy /y "%result%" "%marker%\patched.json" > nul
:done
del "%result%"
exit /b %status%
