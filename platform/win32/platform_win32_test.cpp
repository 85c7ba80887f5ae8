// Windows: the control's own code over the real Windows layer (run under Wine by the tests). The
// program also serves as the copy that the elevated start launches: given "--report-argv" first,
// it writes the arguments that its own command-line split gives back and ends.
#include "platform/win32/windows_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controller.h"
#include "app/decimal.h"
#include "cli/paths.h"
#include "filelock/lock_query.h"
#include "filelock/report_dialog.h"
#include "winproc/launch_elevated.h"

namespace {

using Args = std::vector<std::u16string>;
using platform::win32::as_u16cstr;
using platform::win32::as_wcstr;

const std::u16string ReportArgvSwitch = u"--report-argv";
const std::u16string ArgvFile = u"argv.bin";

std::u16string Extended(const std::u16string& path) { return u"\\\\?\\" + path; }

bool Exists(const std::u16string& path) {
    return ::GetFileAttributesW(as_wcstr(Extended(path).c_str())) != INVALID_FILE_ATTRIBUTES;
}

// The copy's side: every entry of its split command line, each followed by one zero unit, written
// under another name first so that the waiting test never reads half a file.
int ReportArgv(const Args& argv) {
    std::u16string bytes;
    for (const auto& a : argv) bytes += a + u'\0';
    const HANDLE file = ::CreateFileW(L"argv.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(bytes.size() * sizeof(char16_t));
    const bool ok = ::WriteFile(file, bytes.data(), size, &written, nullptr) && written == size;
    ::CloseHandle(file);
    return ok && ::MoveFileExW(L"argv.tmp", as_wcstr(ArgvFile.c_str()), MOVEFILE_REPLACE_EXISTING)
               ? 0 : 4;
}

// A new, empty directory under the system's temporary folder (Wine reuses process ids, so the
// name also carries a count of ticks). Removed with what the tests put in it, unless a copy that
// a test gave up on still works in it.
class TempDirectory {
public:
    explicit TempDirectory(const char* tag) {
        wchar_t base[MAX_PATH + 1] = {};
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
        for (ULONGLONG tick = ::GetTickCount64();; ++tick) {
            path_ = std::u16string(as_u16cstr(base), n) + u"control-win32-" +
                    Decimal(::GetCurrentProcessId()) + u"-" + Decimal(tick) + u"-";
            for (const char* c = tag; *c; ++c) path_ += static_cast<char16_t>(*c);
            if (::CreateDirectoryW(as_wcstr(path_.c_str()), nullptr)) break;
            if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
    }
    ~TempDirectory() {
        if (kept_) return;
        for (const char16_t* name : {u"argv.bin", u"argv.tmp", u"stderr.txt", u"held.txt"})
            ::DeleteFileW(as_wcstr((path_ + u"\\" + name).c_str()));
        // A copy that has just reported may not have ended yet, and it works in here.
        for (int i = 0; i < 100 && !::RemoveDirectoryW(as_wcstr(path_.c_str())); ++i) ::Sleep(50);
    }
    const std::u16string& path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::u16string path_;
    bool kept_ = false;
};

// Waits (bounded, so that a copy that never starts fails the test instead of hanging it) for the
// copy's report in `dir`, and reads it back.
testing::AssertionResult CopyReported(const std::u16string& dir, Args& argv) {
    const std::u16string path = dir + u"\\" + ArgvFile;
    for (int i = 0; i < 600 && !Exists(path); ++i) ::Sleep(100);
    const HANDLE file = ::CreateFileW(as_wcstr(path.c_str()), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return testing::AssertionFailure() << "the copy wrote nothing";
    std::u16string bytes(1 << 15, u'\0');
    DWORD read = 0;
    ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size() * 2), &read, nullptr);
    ::CloseHandle(file);
    bytes.resize(read / 2);
    argv.clear();
    for (size_t start = 0, end; (end = bytes.find(u'\0', start)) != std::u16string::npos; start = end + 1)
        argv.push_back(bytes.substr(start, end - start));
    return testing::AssertionSuccess();
}

std::u16string ThisProgram() {
    std::vector<wchar_t> buffer(0x8000);
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), 0x8000);
    return std::u16string(as_u16cstr(buffer.data()), n);
}

TEST(LaunchElevated, TheStartedCopySplitsBackEveryArgument) {
    const TempDirectory temp("args");
    const std::u16string& dir = temp.path();
    const Args arguments = {
        ReportArgvSwitch,
        u"--input", u"C:\\Program Files\\a b.docx", u"--admin",
        u"say \"hi\"",                        // quotation marks inside
        u"\"",                                // only a mark
        u"C:\\",                              // a root's trailing backslash
        u"dir\\\\",                           // two trailing backslashes
        u"a\\\\\"b",                          // backslashes before a mark
        u"",                                  // empty
        u"\\\\server\\share\\dir with space\\f.txt",  // UNC
        u"tab\there",
        u"%1 %* %PATH% 100%",                 // nothing is substituted
        u"\u00E9t\u00E9 \u20AC \U0001F600",   // beyond ASCII, a surrogate pair included
    };
    const auto outcome = WinProc::LaunchElevated(ThisProgram(), arguments, dir, 90000);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, u"");

    Args argv;
    ASSERT_TRUE(CopyReported(dir, argv));  // also shows that the working directory was passed on
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(Args(argv.begin() + 1, argv.end()), arguments);
}

TEST(LaunchElevated, AProgramThatDoesNotExistGivesTheShellsError) {
    const TempDirectory temp("missing");
    const std::u16string missing = temp.path() + u"\\no such program.exe";
    const auto outcome = WinProc::LaunchElevated(missing, {u"--admin"}, u"", 90000);
    EXPECT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, u"cannot start elevated process: " + Decimal(ERROR_FILE_NOT_FOUND));
}

void ExpectGivenUpAfterZeroMs(const WinProc::ElevationOutcome& outcome) {
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, u"elevation request did not complete within 0 s");
}

// The launch thread that the caller stopped waiting for goes on with the shell call on its own.
TEST(LaunchElevated, AfterAZeroLimitTheDetachedLaunchStillStartsTheCopy) {
    const TempDirectory temp("late");
    const std::u16string& dir = temp.path();
    ExpectGivenUpAfterZeroMs(WinProc::LaunchElevated(ThisProgram(), {ReportArgvSwitch, u"late"}, dir, 0));
    Args argv;
    ASSERT_TRUE(CopyReported(dir, argv));
    EXPECT_EQ(argv.back(), u"late");
}

// Run alone by the tests: the program returns from main while its launch thread is still in the
// shell call, and must end cleanly all the same.
TEST(LaunchElevated, AZeroLimitLeavesTheLaunchRunningAndReturns) {
    TempDirectory temp("abandoned");
    temp.Keep();  // the copy may start in it after this program has ended
    ExpectGivenUpAfterZeroMs(WinProc::LaunchElevated(ThisProgram(), {ReportArgvSwitch}, temp.path(), 0));
}

// A CBT hook that refuses every window of this thread: the documented way to make CreateWindowEx
// fail, so the task dialog cannot create its window (and neither can the error box).
class NoWindows {
public:
    NoWindows()
        : hook_(::SetWindowsHookExW(WH_CBT, &Refuse, nullptr, ::GetCurrentThreadId())) {}
    ~NoWindows() { ::UnhookWindowsHookEx(hook_); }
    bool installed() const { return hook_ != nullptr; }

private:
    static LRESULT CALLBACK Refuse(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND) return 1;
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_;
};

// Standard error sent to a file for the scope of one test, and read back.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::u16string& path) : path_(path) {
        saved_ = ::GetStdHandle(STD_ERROR_HANDLE);
        file_ = ::CreateFileW(as_wcstr(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ::SetStdHandle(STD_ERROR_HANDLE, file_);
    }
    ~CapturedStandardError() { Restore(); }
    std::string Bytes() {
        Restore();
        const HANDLE file = ::CreateFileW(as_wcstr(path_.c_str()), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        std::string bytes(4096, '\0');
        DWORD read = 0;
        ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        ::CloseHandle(file);
        bytes.resize(read);
        return bytes;
    }

private:
    void Restore() {
        if (file_ == INVALID_HANDLE_VALUE) return;
        ::SetStdHandle(STD_ERROR_HANDLE, saved_);
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
    std::u16string path_;
    HANDLE saved_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

std::u16string NewFile(const std::u16string& path) {
    const HANDLE file = ::CreateFileW(as_wcstr(Extended(path).c_str()), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::CloseHandle(file);
    return path;
}

TEST(ReportDialog, ATaskDialogThatCannotBeShownIsUnavailableAndTheControlExitsOne) {
    ::SetEnvironmentVariableW(L"TARVIK_TEST_NO_UI", nullptr);
    const TempDirectory temp("dialog");
    const std::u16string& dir = temp.path();
    const std::u16string input = NewFile(dir + u"\\held.txt");
    NoWindows noWindows;
    ASSERT_TRUE(noWindows.installed());

    filelock::LockReport empty, held;
    empty.ok = held.ok = true;
    held.holders.resize(2);
    // Both shapes of the dialog: with the callback (no holder) and without it.
    EXPECT_EQ(filelock::ShowReportDialog(empty, u"text"), filelock::ReportAction::Unavailable);
    EXPECT_EQ(filelock::ShowReportDialog(held, u"text"), filelock::ReportAction::Unavailable);

    Args killed;
    LockQuery lockQuery = [&](const std::u16string&) { return held; };
    ReportPresenter presenter = [](const filelock::LockReport& report, const std::u16string& text) {
        return filelock::ShowReportDialog(report, text);
    };
    KillOperation killOperation = [&](const std::u16string& path) {
        killed.push_back(path);
        return filelock::KillResult{};
    };
    CapturedStandardError standardError(dir + u"\\stderr.txt");
    EXPECT_EQ(ControlController({u"control", u"--input", input}, lockQuery, presenter, killOperation), 1);
    EXPECT_EQ(standardError.Bytes(),
              "the system task dialog is unavailable, so the report could not be shown with the "
              "kill action\r\n");
    EXPECT_TRUE(killed.empty());
}

// A tree deeper than MAX_PATH, made and removed in the extended form.
class LongPathTree : public testing::Test {
protected:
    static constexpr uint32_t FileAttributes =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;

    void SetUp() override {
        std::u16string dir = root_.path();
        for (int i = 0; i < 7; ++i) {
            dir += u"\\" + std::u16string(40, static_cast<char16_t>(u'a' + i));
            ASSERT_TRUE(::CreateDirectoryW(as_wcstr(Extended(dir).c_str()), nullptr));
            dirs_.push_back(dir);
        }
        file_ = NewFile(dir + u"\\held file.txt");
        ASSERT_TRUE(::SetFileAttributesW(as_wcstr(Extended(file_).c_str()), FileAttributes));
        ASSERT_GT(file_.size(), 300u);
    }
    void TearDown() override {
        ::SetFileAttributesW(as_wcstr(Extended(file_).c_str()), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(as_wcstr(Extended(file_).c_str()));
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it)
            ::RemoveDirectoryW(as_wcstr(Extended(*it).c_str()));
    }

    TempDirectory root_{"long"};
    std::u16string file_;
    std::vector<std::u16string> dirs_;
};

TEST_F(LongPathTree, QueryFileAttributesAnswersWithTheRealMask) {
    std::u16string slashed = file_;
    for (auto& c : slashed)
        if (c == u'\\') c = u'/';
    const struct {
        const char* what;
        std::u16string path;
        uint32_t attributes;
    } cases[] = {
        {"file", file_, FileAttributes},
        // The extended form takes "/" literally; the query converts before it adds the prefix.
        {"file with /", slashed, FileAttributes},
        {"already extended", Extended(file_), FileAttributes},
        {"directory", dirs_.back(), FILE_ATTRIBUTE_DIRECTORY},
        {"missing", dirs_.back() + u"\\missing.txt", INVALID_FILE_ATTRIBUTES},
    };
    for (const auto& c : cases) EXPECT_EQ(QueryFileAttributes(c.path), c.attributes) << c.what;
    EXPECT_TRUE(IsExistingRegularFile(file_));
    EXPECT_FALSE(IsExistingRegularFile(dirs_.back()));
}

// The whole local run on a long path, through the real lock query (the dialog suppressed).
TEST_F(LongPathTree, TheControlQueriesALongPath) {
    ::SetEnvironmentVariableW(L"TARVIK_TEST_NO_UI", L"1");
    int queried = 0;
    LockQuery lockQuery = [&](const std::u16string& path) {
        ++queried;
        return filelock::QueryLocks(path);
    };
    ReportPresenter presenter = [](const filelock::LockReport& report, const std::u16string& text) {
        return filelock::ShowReportDialog(report, text);
    };
    KillOperation killOperation = [](const std::u16string&) { return filelock::KillResult{}; };
    EXPECT_EQ(ControlController({u"control", u"--input", file_}, lockQuery, presenter, killOperation), 0);
    EXPECT_EQ(queried, 1);
    CapturedStandardError standardError(root_.path() + u"\\stderr.txt");
    EXPECT_EQ(ControlController({u"control", u"--input", dirs_.back()}, lockQuery, presenter,
                                killOperation), 6);
    EXPECT_EQ(standardError.Bytes().rfind("the selection is not an existing regular file: C:\\", 0), 0u);
    EXPECT_EQ(filelock::QueryLocks(dirs_.back()).exitCode, 6);
    ::SetEnvironmentVariableW(L"TARVIK_TEST_NO_UI", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const Args commandLine = CaptureCommandLine();
    if (commandLine.size() > 1 && commandLine[1] == ReportArgvSwitch) return ReportArgv(commandLine);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
