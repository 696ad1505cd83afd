// The administrator and WinPE tests of the host's start.
#pragma once

// True when the process runs with administrator rights.
bool isUserAdministrator();

// True when the registry has "SYSTEM\CurrentControlSet\Control\MiniNT" under HKEY_LOCAL_MACHINE.
bool isWinPE();
