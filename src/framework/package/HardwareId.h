// Turns a package's device number into a Windows hardware id.
#pragma once

#include <string>

// By the length of the hex string: 7 gives "*" + text (EISA), 8 gives PCI\VEN_vvvv&DEV_dddd, 16 gives
// PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssVVVV (subsystem device before subsystem vendor); any other length an
// empty id. Letters keep their case.
std::u16string makeHardwareId(const std::u16string& text);
