@echo off
rem touchpatch for Windows deployment systems (Intune, Configuration Manager, a Group Policy
rem task), which run as SYSTEM where no one sees a message box: the install command.
rem   cmd /c touchpatch-deploy.cmd
rem Puts touchpatch-cli.exe in %ProgramData%\touchpatch, for the detection rule to run, runs
rem its patch --json there, prints the JSON and exits with its status (see README.txt). After a
rem success it keeps the JSON as %ProgramData%\touchpatch\patched.json, the marker that the
rem detection rule reads.
setlocal
set "home=%ProgramData%\touchpatch"
set "result=%TEMP%\touchpatch-result-%RANDOM%.json"
if not exist "%home%" mkdir "%home%"
copy /y "%~dp0touchpatch-cli.exe" "%home%\touchpatch-cli.exe" > nul
"%home%\touchpatch-cli.exe" patch --json > "%result%"
set status=%ERRORLEVEL%
type "%result%"
if not %status% == 0 goto done
copy /y "%result%" "%home%\patched.json" > nul
:done
del "%result%"
exit /b %status%
