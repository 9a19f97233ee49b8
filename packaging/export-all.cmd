@echo off
rem export-all.cmd: exports every OPC DA server that tagsift-servers lists, one table per server,
rem into a folder; further arguments go to tagsift unchanged, before the server.
rem
rem   export-all.cmd C:\OPC\exports --utf8 --invariant
rem
rem Each server's table is written to <name>.txt.new and replaces <name>.txt only when tagsift
rem exited 0 and the replacement succeeded, so a failed run keeps the last good table. <name> is
rem the ProgID, or the CLSID without its braces for a class that has none or whose ProgID an
rem earlier class of the list gives too. tagsift is given the CLSID. export-all.log in the
rem folder gets one line per server and run: time, server, tagsift's exit status in hexadecimal,
rem the table's lines after its header, and the error line when there is one.
rem
rem Exit status: 0 when every server exported; else the number of servers whose table was not
rem replaced; 1 also for the usage line, 2 when the folder cannot be made, and tagsift-servers's
rem own status when it cannot list the servers.
rem
rem Written for cmd as Windows and Wine run it: no && or || (Wine's cmd runs both sides), no
rem parenthesised block that expands a path (a ")" in it would end the block), and the texts that
rem the registry or a server wrote are expanded late (!name!) where they may hold & < > | or ".
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="" goto usage
set "out=%~f1"
set "tools=%~dp0"
set "opts="
:collect_options
shift
if "%~1"=="" goto options_collected
set opts=%opts% %1
goto collect_options
:options_collected

if not exist "%out%\" mkdir "%out%"
if not exist "%out%\" goto no_folder
set "log=%out%\export-all.log"
set "list=%out%\export-all.servers.tmp"
set "err=%out%\export-all.err.tmp"
if not exist "%log%" >"%log%" echo Time	Server	Status	Items	Error

rem A 32-bit Windows runs the x86 build alone; elsewhere the x64 build lists the servers.
set "lister=x64"
if /i "%PROCESSOR_ARCHITECTURE%"=="x86" if not defined PROCESSOR_ARCHITEW6432 set "lister=x86"
"%tools%%lister%\tagsift-servers.exe" "%list%" 2>"%err%"
set "status=%ERRORLEVEL%"
if %status% NEQ 0 goto list_failed

rem Each class's lines (one per registry view and server file) decide its build: a DLL registered
rem in the 32-bit view alone needs the x86 build, anything else runs with the x64 build.
for /f "usebackq skip=1 tokens=1-7 delims=	" %%a in ("%list%") do (
  set "t1=%%a" & set "t2=%%b" & set "t3=%%c" & set "t4=%%d" & set "t5=%%e" & set "t6=%%f" & set "t7=%%g"
  call :note_row
)
set "failed=0"
for /f "usebackq skip=1 tokens=1-2 delims=	" %%a in ("%list%") do (
  set "t1=%%a" & set "t2=%%b"
  call :export_class
)
del "%list%" "%err%" 2>nul
exit /b %failed%

:usage
>&2 echo Usage: export-all folder [tagsift options]
exit /b 1

:no_folder
>&2 echo export-all: cannot make the folder "%out%"
exit /b 2

:list_failed
set "server=tagsift-servers"
set "count=0"
call :first_line "%err%"
call :log
del "%list%" "%err%" 2>nul
exit /b %status%

rem The fields of a line of the list as t1...t7: [ProgID] CLSID [Description] DA Versions
rem [Server Type] [Server Path] Registry View, where cmd's for /f drops every empty field. So the
rem CLSID is the first token or the second, the view is the last, and the server type stands one or
rem two tokens before it. ProgIDs (letters, digits, periods) and CLSIDs pass through cmd unchanged.
:class_of_row
set "clsid=%t2%"
set "progid=%t1%"
if "%t1:~0,1%"=="{" (set "clsid=%t1%" & set "progid=")
goto :eof

:note_row
call :class_of_row
if not defined progid goto note_build
if not defined name.%clsid% set "name.%clsid%=%progid%"
:note_build
setlocal EnableDelayedExpansion
set "view=!t3!" & set "near=!t2!" & set "far=!t1!"
if defined t4 (set "view=!t4!" & set "near=!t3!" & set "far=!t2!")
if defined t5 (set "view=!t5!" & set "near=!t4!" & set "far=!t3!")
if defined t6 (set "view=!t6!" & set "near=!t5!" & set "far=!t4!")
if defined t7 (set "view=!t7!" & set "near=!t6!" & set "far=!t5!")
set "dll32="
if "!view!"=="32-bit" if "!near!"=="in-process DLL" set "dll32=1"
if "!view!"=="32-bit" if "!far!"=="in-process DLL" set "dll32=1"
endlocal & set "dll32=%dll32%"
if not defined dll32 set "x64.%clsid%=1"
goto :eof

:export_class
call :class_of_row
if defined done.%clsid% goto :eof
set "done.%clsid%=1"
set "build=x86"
if defined x64.%clsid% set "build=x64"
if "%lister%"=="x86" set "build=x86"
rem The CLSID names the class of these lines: HKCR\<ProgID> may lead to another one. A ProgID that
rem two classes give (one in each registry view) names the first one's table only.
set "server=%clsid%"
if defined name.%clsid% call set "server=%%name.%clsid%%%"
if defined taken.%server% set "server=%clsid%"
set "taken.%server%=1"
set "table=%out%\%server:{=%"
set "table=%table:}=%.txt"
if exist "%table%.new" del "%table%.new"
"%tools%%build%\tagsift.exe" %opts% "%clsid%" "%table%.new" 2>"%err%"
set "status=%ERRORLEVEL%"
call :count "%table%.new"
call :first_line "%err%"
if %status% NEQ 0 goto export_failed
if not exist "%table%.new" goto no_table
rem Wine's move says nothing and exits 0 when it moves nothing: what is left tells.
move /y "%table%.new" "%table%" >nul 2>"%err%"
if %ERRORLEVEL% NEQ 0 goto replace_failed
if exist "%table%.new" goto replace_failed
call :log
goto :eof
:no_table
set "line=No table was written to %table%.new"
goto export_failed
:replace_failed
call :first_line "%err%"
set "line=Could not replace %table%: %line%"
:export_failed
set /a failed+=1
call :log
goto :eof

rem count: the lines of file %1 after its header (0 when it has none).
:count
set "count=0"
if not exist "%~1" goto :eof
for /f "usebackq delims=" %%l in ("%~1") do set /a count+=1
if %count% GTR 0 set /a count-=1
goto :eof

rem line: the first line of file %1 that is not empty.
:first_line
set "line="
for /f "usebackq delims=" %%l in ("%~1") do if not defined line set "line=%%l"
goto :eof

rem The log line of server, status, count and line, also on standard output.
:log
call :hex
setlocal EnableDelayedExpansion
set "entry=%DATE% %TIME%	!server!	%hex%	%count%	!line!"
echo !entry!
>>"%log%" echo !entry!
endlocal
goto :eof

rem hex: status as eight hexadecimal digits, as the error line writes a status.
:hex
set "hex="
for %%s in (28 24 20 16 12 8 4 0) do call :hex_digit %%s
goto :eof
:hex_digit
set /a "digit=(status>>%1)&15"
set "digits=0123456789ABCDEF"
call set "hex=%%hex%%%%digits:~%digit%,1%%"
goto :eof
