// Free functions of the package framework: module handle and folder, languages, programs, files, disk space.
#pragma once

#include <cstdint>

// The plug-in's module handle: any address inside the plug-in's binary. Set once at load.
void setModuleHandle(const void* handle);
const void* getModuleHandle();

// Writes "fr", "es", "de", "it", "ja" or "en" (with its terminator) for the system's language; buffer holds
// at least 3 characters.
void getSystemLanguage(char16_t* buffer);

// Windows language id of a language code: 0x80C, 0x80A, 0x807, 0x810, 0x811, else 0x809.
uint16_t languageToLangId(const char16_t* code);

// Message column of a language code: "fr" 1, "it" 2, "de" 3, "es" 4, "ja" 5, anything else 0 (English).
int languageColumn(const char16_t* code);

// The folder of the module set by setModuleHandle (the program's when none), without the last separator;
// 0 when it is unknown or does not fit size characters with its terminator.
int getModuleFolder(char16_t* buffer, int size);

// Starts commandLine in folder; with milliseconds non-zero waits that long and stores the exit code (-1 on
// time-out). 0 when the program cannot be started.
int runAndWait(const char16_t* commandLine, const char16_t* folder, int* exitCode, uint32_t milliseconds);

// True for an existing file that is not a folder.
bool fileExists(const char16_t* path);

// Bytes available to the caller on the folder's file system; 0 when unknown.
uint64_t getFreeDiskSpace(const char16_t* folder);

// True when the system's product suites (the multi-string "ProductSuite" of
// "System\CurrentControlSet\Control\ProductOptions") hold name.
bool hasProductSuite(const char16_t* name);
