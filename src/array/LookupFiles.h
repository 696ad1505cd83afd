// The lookup files beside the plug-in: the version map and the serial numbers with known issues.
#pragma once

#include <string>

// The value of the first "ver_map" line whose key equals the key; the key itself when none does.
std::string mapVersion(const std::string& key);

// True when a line of "HDDWithIssuesSNs" equals the drive serial-number prefix exactly.
bool isDriveSerialWithIssue(const std::string& prefix);

// True when a line of the named file equals the text exactly; false when the file cannot be opened.
bool lookupFileHasLine(const char* fileName, const std::string& text);
