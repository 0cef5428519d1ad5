@echo off
rem touchpatch for Windows deployment systems (Intune, Configuration Manager, a Group Policy
rem task), which run as SYSTEM where no one sees a message box: the install command.
rem   cmd /c touchpatch-deploy.cmd [force] [retry-1618]
rem   cmd /c touchpatch-deploy.cmd uninstall
rem Puts touchpatch-cli.exe in %ProgramData%\touchpatch, runs
rem its patch --json there, prints the JSON and exits with its status (see README.txt). After a
rem success it keeps the JSON as %ProgramData%\touchpatch\patched.json, the marker that the
rem detection rule reads: it names the controller. A run whose marker names the controller
rem present now patches nothing and prints detect's JSON (a Group Policy task runs at every
rem refresh); force patches all the same. retry-1618 exits with 1618, the deployment systems'
rem own "retry later", where another touchpatch kept the controller (busy, 7). Each run appends
rem its time and JSON to touchpatch.log in the folder, which is moved to touchpatch.log.1 once it
rem holds 64 KiB. uninstall removes the command's files and, when nothing else is left in it, the
rem folder; the controller keeps the parameters that were written.
rem Standard users may make folders in %ProgramData%, and SYSTEM runs what is in this one: so the
rem folder is one that only SYSTEM or the administrators own, with a DACL of its own (SYSTEM and
rem Administrators full control, Users read and execute, nothing inherited), and everything that
rem the command writes lives in it. Its own statuses, beside the companion's:
rem   2  an argument that it does not know
rem   20 the folder exists and is a link, or is not owned by SYSTEM or the administrators
rem   21 the folder cannot be made (a file has its name)
rem   22 the folder's DACL cannot be set
rem   23 touchpatch-cli.exe cannot be put in the folder
rem   24 the result cannot be written in the folder
rem   25 uninstall: a file of the command's cannot be removed
setlocal
set "home=%ProgramData%\touchpatch"
set "system=%SystemRoot%\System32"
set "force="
set "retry="
set "uninstall="
:arguments
if "%~1" == "" goto arguments_done
if /i "%~1" == "force" (set "force=yes") else if /i "%~1" == "retry-1618" (set "retry=yes") else if /i "%~1" == "uninstall" (set "uninstall=yes") else exit /b 2
shift
goto arguments
:arguments_done
set "made="
set "attributes="
for %%F in ("%home%") do set "attributes=%%~aF"
if not defined attributes if defined uninstall goto removed
if not defined attributes goto make
if not "%attributes:~0,1%" == "d" exit /b 21
if "%attributes:~8,1%" == "l" exit /b 20
set "TOUCHPATCH_OWNED=%home%"
"%system%\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "try { $o = (Get-Acl -Path $env:TOUCHPATCH_OWNED).GetOwner([Security.Principal.SecurityIdentifier]).Value } catch { exit 1 }; if ($o -eq 'S-1-5-18' -or $o -eq 'S-1-5-32-544') { exit 0 }; exit 1" > nul 2>&1
if errorlevel 1 exit /b 20
if defined uninstall goto uninstall
goto secure
:make
mkdir "%home%" 2> nul
if errorlevel 1 exit /b 21
set "made=yes"
:secure
"%system%\icacls.exe" "%home%" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX > nul
if errorlevel 1 exit /b 22
rem Only our three names in the folder are ever read, written or run; whatever else a user left in
rem a folder made before is left alone, never followed. Under those names a link or a folder is
rem taken away as itself (a del of a folder, or of a link to one, would empty its target).
rem What stands under the names kept from run to run (the marker, the logs) in a folder just made
rem was left there by someone else in the moment before its DACL: a file of theirs, or a hard
rem link to one of the system's, which no attribute tells from a file.
if defined made for %%N in (patched.json touchpatch.log touchpatch.log.1) do (
    call :remove %%N
    if errorlevel 1 exit /b 20
)
call :unlink patched.json
if errorlevel 1 exit /b 20
rem The program and the result are made anew, so that they are SYSTEM's own files: a file that
rem someone else made keeps that one as its owner, who may change its DACL back.
call :remove touchpatch-cli.exe
if errorlevel 1 exit /b 23
copy /y "%~dp0touchpatch-cli.exe" "%home%\touchpatch-cli.exe" > nul
if errorlevel 1 exit /b 23
call :remove result.json
if errorlevel 1 exit /b 24
type nul > "%home%\result.json"
if errorlevel 1 exit /b 24
rem The marker names the controller that was patched: the one present now needs nothing more.
set "command=patch"
set "status=0"
if defined force goto patch
if not exist "%home%\patched.json" goto patch
"%home%\touchpatch-cli.exe" detect --json < "%home%\patched.json" > "%home%\result.json"
if errorlevel 1 goto patch
set "command=detect"
goto ran
:patch
"%home%\touchpatch-cli.exe" patch --json > "%home%\result.json"
set status=%ERRORLEVEL%
:ran
type "%home%\result.json"
call :log
if not %status% == 0 goto done
if "%command%" == "patch" move /y "%home%\result.json" "%home%\patched.json" > nul
:done
del /f /q "%home%\result.json" > nul 2>&1
if %status% == 7 if defined retry exit /b 1618
exit /b %status%

rem Appends the run's time and JSON to the log, after moving a full one aside. What stands under
rem the log's names and is no file of ours is taken away first, as for the others.
:log
call :unlink touchpatch.log
call :unlink touchpatch.log.1
set "size=0"
for %%F in ("%home%\touchpatch.log") do set "size=%%~zF"
if not defined size set "size=0"
if %size% GEQ 65536 move /y "%home%\touchpatch.log" "%home%\touchpatch.log.1" > nul
<nul set /p "=%DATE% %TIME% " >> "%home%\touchpatch.log" 2> nul
type "%home%\result.json" >> "%home%\touchpatch.log" 2> nul
exit /b 0

rem Only the command's own names are taken away; the folder goes when nothing else is in it.
:uninstall
for %%N in (touchpatch-cli.exe patched.json result.json touchpatch.log touchpatch.log.1) do (
    call :remove %%N
    if errorlevel 1 exit /b 25
)
rmdir "%home%" 2> nul
:removed
echo touchpatch: removed from %home%; the touch controller keeps the parameters that were written
exit /b 0

rem Sets "found" to the attributes of %1 in the folder, empty when nothing has that name.
:attributes
set "found="
for %%F in ("%home%\%~1") do set "found=%%~aF"
exit /b 0

rem Takes %1 out of the folder when it is a link (a symbolic link or a junction), as :remove does.
:unlink
call :attributes %1
if not defined found exit /b 0
if not "%found:~8,1%" == "l" exit /b 0
call :remove %1
exit /b %ERRORLEVEL%

rem Takes %1 out of the folder, never what it points to; fails when something is still there.
:remove
call :attributes %1
if not defined found exit /b 0
if "%found:~0,1%" == "d" (rmdir "%home%\%~1") else (del /f /q /a "%home%\%~1") > nul 2>&1
call :attributes %1
if defined found exit /b 1
exit /b 0
