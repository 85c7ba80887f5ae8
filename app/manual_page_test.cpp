// The Linux manual page states the program's own limits: the shutdown's grace period and how long
// the elevated start may take, with the numbers that the program uses.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/controller.h"
#include "platform/fake/fake_fixtures.h"
#ifndef _WIN32
#include "platform/linux/rm/shutdown.h"
#endif

namespace {

#ifndef _WIN32

// The tree this test was built from: the build names it, else this file's own path does.
std::string SourceDirectory() {
#ifdef CONTROL_SOURCE_DIR
    return CONTROL_SOURCE_DIR;
#else
    const std::string file = __FILE__;
    const std::string::size_type app = file.rfind("app/manual_page_test.cpp");
    return app == std::string::npos || app == 0 ? std::string(".") : file.substr(0, app - 1);
#endif
}

std::string ManualPage() {
    std::ifstream page(SourceDirectory() + "/resources/linux/control.1");
    return std::string(std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>());
}

// The number of every "<words> N seconds" of the page, the words as written (a line may break
// between them).
std::vector<int> SecondsAfter(const std::string& page, const std::string& words) {
    std::string expression;
    for (const char c : words) {
        if (c == ' ')
            expression += "\\s+";
        else if (std::isalnum(static_cast<unsigned char>(c)))
            expression += c;
        else
            expression += std::string("\\") + c;
    }
    const std::regex pattern(expression + "\\s+([0-9]+)\\s+seconds?\\b");
    std::vector<int> found;
    for (std::sregex_iterator it(page.begin(), page.end(), pattern), end; it != end; ++it)
        found.push_back(std::stoi((*it)[1]));
    return found;
}

// The limit that the control waits for the elevated start with, as a run with --admin takes it.
int ElevationLimitSeconds() {
    auto& system = platform::fake::FreshSystem();
    LockQuery query = [](const std::u16string&) { return filelock::LockReport{}; };
    ReportPresenter presenter = [](const filelock::LockReport&, const std::u16string&) {
        return filelock::ReportAction::Close;
    };
    KillOperation kill = [](const std::u16string&) { return filelock::KillResult{}; };
    if (ControlController({u"control", u"--input", platform::fake::File, u"--admin"}, query, presenter, kill) != 0 ||
        system.waitLimits.size() != 1)
        return -1;
    return static_cast<int>(system.waitLimits[0] / 1000);
}

TEST(ManualPage, StatesTheGracePeriodAndTheElevationLimitThatTheProgramUses) {
    const std::string page = ManualPage();
    ASSERT_FALSE(page.empty()) << "no manual page under " << SourceDirectory();
    EXPECT_EQ(SecondsAfter(page, "grace period of"),
              std::vector<int>{platform::linux_layer::ShutdownGracePeriodMs / 1000});
    const int elevation = ElevationLimitSeconds();
    ASSERT_GT(elevation, 0);
    EXPECT_EQ(SecondsAfter(page, "gives up (after"), std::vector<int>{elevation});
    EXPECT_EQ(SecondsAfter(page, "did not complete within"), std::vector<int>{elevation});
}

#endif

}  // namespace
