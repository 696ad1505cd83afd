// The built plug-in exports exactly its interface: the two buffers as zeroed arrays of their sizes.
#include "framework/HostMessages.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <link.h>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// One `nm` row: the type letter and the size. The size stays 0 when `nm` prints no size column.
struct Symbol {
    char type = 0;
    unsigned long long size = 0;
};

std::string pluginPath()
{
    // Without `KVO_BINARY_DIR` the path is empty, and `SetUp` skips the test before it is used.
    const char* binary = std::getenv("KVO_BINARY_DIR");
    return binary ? std::string(binary) + "/src/Vorpane.so" : std::string();
}

// The defined dynamic symbols of a shared object, as nm lists them.
std::map<std::string, Symbol> dynamicSymbols(const std::string& path)
{
    std::map<std::string, Symbol> symbols;
    // `-D` reads the dynamic symbol table, `--defined-only` drops imported symbols and `-S` adds a
    // size column. The path is single-quoted for the shell.
    const std::string command = "nm -D --defined-only -S '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // If the command cannot be started the map stays empty, and the test then fails at the
    // `liveMessage` check.
    if (pipe == nullptr)
        return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(part);
        // Rows have the form "value size type name" or "value type name". Anything shorter is
        // skipped.
        if (parts.size() < 3)
            continue;
        Symbol symbol;
        // The type is the second-to-last field in both layouts. Only the four-field form has a
        // size, which is read as hex.
        symbol.type = parts[parts.size() - 2][0];
        if (parts.size() == 4)
            symbol.size = std::stoull(parts[1], nullptr, 16);
        // A name listed twice keeps its last row.
        symbols[parts.back()] = symbol;
    }
    pclose(pipe);
    return symbols;
}

class PluginExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("KVO_BINARY_DIR") == nullptr)
            GTEST_SKIP() << "KVO_BINARY_DIR is not set (ctest sets it)";
        ASSERT_TRUE(std::filesystem::exists(pluginPath()))
            << pluginPath() << " is missing: build the Vorpane target";
        // The threadsafe style runs the death test in a freshly started copy of the test binary
        // instead of a fork of this process.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(PluginExports, OnlyTheInterfaceIsExported)
{
    const std::map<std::string, Symbol> symbols = dynamicSymbols(pluginPath());
    const std::set<std::string> interface {
        "GetInterfaceVersion", "GetProperty", "Install", "WrapUp", "liveMessage", "statusMessage"
    };
    // Every export must be one of the six interface names. An extra export fails the test and is
    // reported by name.
    for (const auto& [name, symbol] : symbols)
        EXPECT_TRUE(interface.count(name)) << "unexpected export " << name;
    ASSERT_TRUE(symbols.count("liveMessage"));
    ASSERT_TRUE(symbols.count("statusMessage"));
    // Zero-filled data ("B"), sized as UTF-16 arrays.
    EXPECT_EQ(symbols.at("liveMessage").type, 'B');
    // `nm` sizes are in bytes, so the expected size is the unit count times `sizeof(char16_t)`.
    EXPECT_EQ(symbols.at("liveMessage").size, liveMessageUnits * sizeof(char16_t));
    EXPECT_EQ(symbols.at("statusMessage").type, 'B');
    EXPECT_EQ(symbols.at("statusMessage").size, statusMessageUnits * sizeof(char16_t));
}

// Loaded in a child process, so that the plug-in's load-time code stays out of this one.
TEST_F(PluginExports, LoadedBuffersAreArraysOfTheirSizesAndZero)
{
    // In the child, each failed check exits with its own code from 1 to 8, and only code 0 passes.
    // The checks are: dlopen; dlsym of both buffers; addresses differing from this binary's
    // copies; ELF symbol sizes of 400000 and 8192 bytes via dladdr1; status all zero; live zero
    // after its first NUL; and the listed internal names not resolvable.
    EXPECT_EXIT(
        {
            void* handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                // The empty stderr pattern matches any output, so this message only helps when
                // diagnosing a failure.
                std::fprintf(stderr, "dlopen: %s\n", dlerror());
                std::exit(1);
            }
            auto* live = static_cast<char16_t*>(dlsym(handle, "liveMessage"));
            auto* status = static_cast<char16_t*>(dlsym(handle, "statusMessage"));
            if (live == nullptr || status == nullptr)
                std::exit(2);
            // Not this test binary's own copies of the buffers.
            if (live == liveMessage || status == statusMessage)
                std::exit(3);
            Dl_info info;
            void* liveEntry = nullptr;
            void* statusEntry = nullptr;
            if (!dladdr1(live, &info, &liveEntry, RTLD_DL_SYMENT)
                || !dladdr1(status, &info, &statusEntry, RTLD_DL_SYMENT) || liveEntry == nullptr
                || statusEntry == nullptr)
                std::exit(4);
            const auto* liveSymbol = static_cast<const ElfW(Sym)*>(liveEntry);
            const auto* statusSymbol = static_cast<const ElfW(Sym)*>(statusEntry);
            if (liveSymbol->st_size != 400000 || statusSymbol->st_size != 8192)
                std::exit(5);
            for (size_t i = 0; i < statusMessageUnits; ++i)
                if (status[i] != 0)
                    std::exit(6);
            // The live text may already hold what the plug-in published at load; all behind it is zero.
            size_t end = 0;
            while (end < liveMessageUnits && live[end] != 0)
                ++end;
            for (size_t i = end; i < liveMessageUnits; ++i)
                if (live[i] != 0)
                    std::exit(7);
            // Internal names stay hidden.
            for (const char* name : { "hostLiveMessage",
                     "_Z15hostLiveMessageNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                     "_ZN19TarqVantorComponentC1Ev", "_ZN4util3logEPKcz" })
                if (dlsym(handle, name) != nullptr)
                    std::exit(8);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
