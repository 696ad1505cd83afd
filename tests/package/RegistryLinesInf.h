// INF files of many registry lines, for the growth test and the benchmark of installing them.
#pragma once

#include "GrowthRatio.h"
#include "framework/package/CInf.h"
#include "platform/PathMap.h"
#include "platform/Registry.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace pkgtest {

// An INF whose "DefaultInstall" adds `lines` values "V0", "V1", ... to one key: dwords, or strings of
// `valueChars` characters when that is not 0.
inline std::string registryLinesInf(int lines, std::size_t valueChars = 0)
{
    std::string text = "[Version]\nSignature=\"$Windows NT$\"\n[DefaultInstall]\nAddReg=kvo.Reg\n[kvo.Reg]\n";
    const std::string value = valueChars == 0 ? std::string() : std::string(valueChars, 'v');
    for (int i = 0; i < lines; ++i) {
        text += "HKLM, Software\\Kvo\\Lines, V" + std::to_string(i);
        text += valueChars == 0 ? ", 0x10001, " + std::to_string(i) + "\n" : ", 0, " + value + "\n";
    }
    return text;
}

// Installs "DefaultInstall" of the opened INF into an empty registry store; the processor seconds it took,
// negative when the install failed.
inline double registryInstallSeconds(CInf& inf)
{
    std::remove(platform::nativePath(platform::Registry::systemStorePath()).c_str());
    int reboot = 0;
    const double start = kvotest::threadSeconds();
    const int result = inf.installSection(u"DefaultInstall", &reboot, 1);
    const double seconds = kvotest::threadSeconds() - start;
    return result == 1 ? seconds : -1;
}

} // namespace pkgtest
