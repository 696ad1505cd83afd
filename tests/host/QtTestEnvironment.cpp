// One widget application for the whole test binary, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("LC_ALL", "C", 1);
        // QApplication keeps referring to argc and argv after construction, so both are static and
        // outlive SetUp.
        static int argc = 1;
        static char name[] = "test_host";
        static char* argv[] = { name, nullptr };
        application_ = new QApplication(argc, argv);
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override
    {
        delete application_;
        application_ = nullptr;
    }

private:
    QApplication* application_ = nullptr;
};

// Registered during static initialization; gtest owns the environment and calls SetUp before the
// first test and TearDown after the last.
[[maybe_unused]] ::testing::Environment* const environment
    = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
