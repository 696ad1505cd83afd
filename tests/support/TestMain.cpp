// Test entry point: refuses to run without SYSTEMDRIVE, then gives this process a private drive folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const char* drive = std::getenv("SYSTEMDRIVE");
    if (drive == nullptr || *drive == '\0') {
        std::fprintf(stderr, "SYSTEMDRIVE must name a temporary folder for the tests\n");
        return 2;
    }
    std::filesystem::create_directories(drive);
    std::string pattern = std::string(drive) + "/run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("SYSTEMDRIVE", pattern.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    // Kept after a failure, for a look at what the tests left behind.
    if (result == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    }
    return result;
}
