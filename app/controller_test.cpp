/*
 * Runs the controller, and in a few tests the whole control, against a fake platform that records
 * boxes, lines and launch requests. A test resets the fake, scripts what the lock query, the
 * report dialog and the shutdown answer, runs an argument list and then compares the exit code and
 * the records. The cases follow the controller's order: arguments, file check, elevation, query,
 * report, shutdown. The fake is shared state, so it is set up anew before a run whose output is
 * judged.
 */
#include "app/controller.h"

#include <gtest/gtest.h>

#include "platform/common/command_line_split.h"
#include "platform/fake/fake_fixtures.h"
#include "platform/fake/fake_system.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/ui.h"

namespace {

using platform::fake::Dir;
using platform::fake::Event;
using platform::fake::File;
using Args = std::vector<std::u16string>;

#ifdef _WIN32
const std::u16string Program = u"C:\\Program Files\\Tarvik\\control.exe";
#else
const std::u16string Program = u"/opt/tarvik/control";
#endif

// The three operations, recording how they were called and answering what the test scripts.
struct Operations {
    // Left as constructed, the report and the kill result count as failures: the failure tests set
    // only a code and a message and never touch `ok`.
    filelock::LockReport report;
    filelock::ReportAction action = filelock::ReportAction::Close;
    filelock::KillResult kill;
    // One entry per call, so an empty list proves that the operation was not reached. Runs on the
    // same object add to the lists.
    std::vector<std::u16string> queried, killed;
    std::vector<std::u16string> presentedTexts;

    // The three functions capture `this`, so an Operations must stay where it was made: the
    // functions of a copy would still record in the original.
    LockQuery lockQuery = [this](const std::u16string& path) {
        queried.push_back(path);
        // The path is filled into a copy, which leaves the scripted report unchanged while the
        // text built from the answer can still name the file.
        filelock::LockReport r = report;
        r.path = path;
        return r;
    };
    // The report itself is ignored; the text is kept because it is what the user would read, and
    // the scripted action stands for the button pressed.
    ReportPresenter reportPresenter = [this](const filelock::LockReport&, const std::u16string& text) {
        presentedTexts.push_back(text);
        return action;
    };
    KillOperation killOperation = [this](const std::u16string& path) {
        killed.push_back(path);
        return kill;
    };

    // The first entry of `args` is the program name, as in a split command line; the options start
    // at the second.
    int Run(const Args& args) { return ControlController(args, lockQuery, reportPresenter, killOperation); }
};

// A successful report with that many default holders. Their contents do not matter to the
// controller, which asks only whether the list is empty; 0 gives the case where Kill has nobody to
// act on.
filelock::LockReport Holding(size_t holders) {
    filelock::LockReport r;
    r.ok = true;
    r.exitCode = 0;
    r.holders.resize(holders);
    return r;
}

// Resets the fake and gives it the module path that a relaunch request is expected to name.
// Settings made before this call do not carry over, so a test scripts the system afterwards.
platform::fake::System& FreshSystem() {
    auto& system = platform::fake::FreshSystem();
    system.moduleFileName = Program;
    return system;
}

TEST(ControlController, RejectedArgumentsExitTwoWithoutAQuery) {
    auto& system = FreshSystem();
    Operations ops;
    // Exit codes are written as plain numbers in these tests, so renumbering the enum, which hosts
    // depend on, makes them fail.
    EXPECT_EQ(ops.Run({u"control", u"x", u"--bogus"}), 2);
    EXPECT_EQ(system.StandardError(), "unknown option: --bogus\r\n");
    EXPECT_TRUE(ops.queried.empty());

    // An unpaired surrogate, as a Windows command line can carry, is reported like any text.
    auto& odd = FreshSystem();
    EXPECT_EQ(ops.Run({u"control", std::u16string(u"--x") + char16_t(0xD800)}), 2);
    EXPECT_EQ(odd.Boxes()[0].text, std::u16string(u"unknown option: --x") + char16_t(0xD800));
    // The standard error line carries the lone surrogate as three bytes: 0xD800 splits into the
    // bit groups 1101, 100000 and 000000, which gives ED A0 80.
    EXPECT_EQ(odd.StandardError(), "unknown option: --x\xED\xA0\x80\r\n");

    FreshSystem();
    // A list without even a program name has a message of its own and must not be read past its
    // end.
    EXPECT_EQ(ops.Run({}), 2);
    EXPECT_EQ(platform::fake::Current().StandardError(), "the helper was started without a command line\r\n");
}

TEST(ControlController, MissingFileOrDirectoryExitsSixBeforeAnythingElse) {
    // A missing file, a directory, the same directory with a trailing separator, and a file whose
    // attribute query fails with a scripted error.
    for (const std::u16string& path : {File + u".missing", Dir, Dir + u"/", File + u".altered"}) {
        auto& system = FreshSystem();
        // Nothing was reported yet, so whatever the attribute query's last error (Windows gives
        // this one for a volume that was altered) the file is not "no longer" anything.
        system.fileErrors[File + u".altered"] = platform::ErrorFileInvalid;
        Operations ops;
        // `--admin` is passed although the process is not elevated, which shows that the file
        // check comes before the elevation branch.
        EXPECT_EQ(ops.Run({u"control", u"--input", path, u"--admin"}), 6);
        // A path that begins with File is expected in the message as given. Both directory
        // spellings are expected as Dir, because the trailing separator is gone by the time the
        // path is reported.
        const std::u16string resolved = path.compare(0, File.size(), File) == 0 ? path : Dir;
        ASSERT_EQ(system.Boxes().size(), 1u);
        EXPECT_EQ(system.Boxes()[0].text, u"the selection is not an existing regular file: " + resolved);
        EXPECT_TRUE(ops.queried.empty());
        EXPECT_TRUE(system.shell.requests.empty());  // no elevation prompt for a missing file
        EXPECT_EQ(system.tokensOpen, 0);
    }
}

TEST(ControlController, FailedQueryUsesItsExitCodeOrOne) {
    struct Case {
        int32_t proposed;
        // A failed query that proposes 0 must not end the process as a success, so 0 becomes 1;
        // other codes pass through unchanged.
        int expected;
    } cases[] = {{0, 1}, {1, 1}, {5, 5}, {6, 6}};
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        Operations ops;
        ops.report.exitCode = c.proposed;
        // Longer than the ordinary limit of 256, so the box shows 256 characters and counts 300 -
        // 256 = 44 as omitted.
        ops.report.message = std::u16string(300, u'q');
        EXPECT_EQ(ops.Run({u"control", u"--input", File}), c.expected);
        ASSERT_EQ(ops.queried, Args{File});
        EXPECT_TRUE(ops.presentedTexts.empty());
        ASSERT_EQ(system.Boxes().size(), 1u);
        EXPECT_EQ(system.Boxes()[0].text,
                  std::u16string(256, u'q') + u"\n[... truncated, 44 characters omitted]");
    }
}

TEST(ControlController, ReportActions) {
    {
        // Close ends the run successfully after the report was shown, without a shutdown, a box or
        // a line.
        auto& system = FreshSystem();
        Operations ops;
        ops.report = Holding(2);
        ops.action = filelock::ReportAction::Close;
        EXPECT_EQ(ops.Run({u"control", u"--input", File}), 0);
        ASSERT_EQ(ops.presentedTexts.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the rest of the report text open.
        EXPECT_EQ(ops.presentedTexts[0].rfind(u"File: " + File + u"\r\n\r\n", 0), 0u);
        EXPECT_TRUE(ops.killed.empty());
        EXPECT_TRUE(system.events.empty());
    }
    {
        auto& system = FreshSystem();
        Operations ops;
        ops.report = Holding(1);
        // There is a holder to close here, yet without a dialog the user confirmed nothing, so the
        // run must fail before the kill operation.
        ops.action = filelock::ReportAction::Unavailable;
        EXPECT_EQ(ops.Run({u"control", u"--input", File}), 1);
        EXPECT_EQ(system.StandardError(),
                  "the system task dialog is unavailable, so the report could not be shown with the "
                  "kill action\r\n");
        EXPECT_TRUE(ops.killed.empty());
    }
    {
        auto& system = FreshSystem();
        Operations ops;
        ops.report = Holding(0);
        ops.action = filelock::ReportAction::Kill;
        EXPECT_EQ(ops.Run({u"control", u"--input", File}), 0);
        EXPECT_TRUE(ops.killed.empty());  // nobody to close
        EXPECT_TRUE(system.events.empty());
    }
}

TEST(ControlController, FailedShutdownIsReportedWithTheLongerLimit) {
    struct Case {
        int32_t proposed;
        int expected;
    } cases[] = {{0, 1}, {1, 1}, {6, 6}};
    // As with the query, a failed shutdown that proposes 0 ends with 1.
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        Operations ops;
        ops.report = Holding(1);
        ops.action = filelock::ReportAction::Kill;
        ops.kill.exitCode = c.proposed;
        // With the shutdown's limit of 512, 600 - 512 = 88 characters are dropped; the ordinary
        // limit of 256 would give 344 and fail the comparison.
        ops.kill.message = std::u16string(600, u'k');
        EXPECT_EQ(ops.Run({u"control", u"--input", File}), c.expected);
        EXPECT_EQ(ops.killed, Args{File});
        ASSERT_EQ(system.Boxes().size(), 1u);
        EXPECT_EQ(system.Boxes()[0].text,
                  std::u16string(512, u'k') + u"\n[... truncated, 88 characters omitted]");
        EXPECT_EQ(system.Boxes()[0].title, u"Tarvik Control Error");
    }
}

TEST(ControlController, CompletedShutdownShowsTheSummaryUnlessSuppressed) {
    filelock::KillResult done;
    // `ok` alone leads the controller to the summary; the remaining fields feed the text that is
    // built from the result.
    done.ok = true;
    done.exitCode = 0;
    done.remainingChecked = true;
    done.closedCount = 3;

    auto& system = FreshSystem();
    Operations ops;
    ops.report = Holding(3);
    ops.action = filelock::ReportAction::Kill;
    ops.kill = done;
    EXPECT_EQ(ops.Run({u"control", u"--input", File}), 0);
    ASSERT_EQ(system.events.size(), 1u);  // the box, and nothing on standard error
    EXPECT_EQ(system.events[0].kind, Event::Kind::MessageBox);
    EXPECT_EQ(system.events[0].title, u"Kill All Processes");
    EXPECT_EQ(system.events[0].style, platform::MbIconInformation | platform::MbSetForeground);
    // Only the first line of the summary is fixed here, with the count of 3 taken from the kill
    // result.
    EXPECT_EQ(system.events[0].text.rfind(u"3 application(s) were closed.\r\n", 0), 0u);

    auto& quiet = FreshSystem();
    // Suppression holds back the summary, which has no standard error line in its place, so the
    // host learns of the success from exit code 0 alone.
    quiet.environment[u"TARVIK_TEST_NO_UI"] = u"1";
    Operations suppressed;
    suppressed.report = Holding(3);
    suppressed.action = filelock::ReportAction::Kill;
    suppressed.kill = done;
    EXPECT_EQ(suppressed.Run({u"control", u"--input", File}), 0);
    EXPECT_TRUE(quiet.events.empty());
}

TEST(ControlController, AdminInAnElevatedProcessRunsLocally) {
    auto& system = FreshSystem();
    // With an elevated token `--admin` changes nothing: the run goes on to the query and makes no
    // launch request.
    system.elevated = true;
    Operations ops;
    ops.report = Holding(0);
    EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 0);
    EXPECT_EQ(ops.queried, Args{File});
    EXPECT_TRUE(system.shell.requests.empty());
    EXPECT_EQ(system.tokensOpen, 0);  // the token was closed again
}

TEST(ControlController, AdminWithoutElevationRelaunchesAndMapsTheOutcome) {
    struct Case {
        const char* what;
        // What the fake shell start answers: 0 starts the copy, 1223 ends as declined with exit
        // code 4, and 5 is a failed start whose number appears in the message.
        uint32_t shellError;
        bool eventFails;
        int exitCode;
        std::string standardError;
    } cases[] = {
        {"started", 0, false, 0, ""},
        {"declined", 1223, false, 4,
         "No elevated query was performed, so no report was shown and nothing was queried.\r\n"},
        {"failed", 5, false, 1, "cannot start elevated process: 5\r\n"},
        {"no handshake", 0, true, 7, "cannot create the elevation handshake\r\n"},
    };
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        // Without the box, the standard error line is the one trace of each outcome.
        system.environment[u"TARVIK_TEST_NO_UI"] = u"1";
        system.shell.error = c.shellError;
        system.eventCreateFails = c.eventFails;
        Operations ops;
        // The option is accepted in capitals, while the request below carries `--input`: the
        // relaunch builds its arguments from the parsed values and does not copy the command line.
        EXPECT_EQ(ops.Run({u"control", u"--INPUT", File, u"--admin"}), c.exitCode) << c.what;
        EXPECT_EQ(system.StandardError(), c.standardError) << c.what;
        EXPECT_TRUE(ops.queried.empty()) << c.what;
        // The handshake is created before the shell is asked, so when that fails the user sees no
        // elevation prompt.
        if (c.eventFails) {
            EXPECT_TRUE(system.shell.requests.empty());
            continue;
        }
        ASSERT_EQ(system.shell.requests.size(), 1u) << c.what;
        const auto& request = system.shell.requests[0];
        EXPECT_EQ(request.verb, u"runas");
        // The program path travels in a field of its own and stays unquoted, even with the space
        // that the Windows path contains.
        EXPECT_EQ(request.file, Program);
        // Each argument is quoted, whether it needs it or not, so a path with spaces reaches the
        // copy as one entry.
        EXPECT_EQ(request.parameters, u"\"--input\" \"" + File + u"\" \"--admin\"");
        EXPECT_EQ(request.directory, u"");
    }
}

TEST(ControlController, ACopyStartedByTheRelaunchWithoutElevationStopsInsteadOfRelaunching) {
    auto& first = FreshSystem();
    first.environment[u"TARVIK_TEST_NO_UI"] = u"1";
    Operations ops;
    EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 0);
    ASSERT_EQ(first.shell.requests.size(), 1u);
    // Held by value, because the fake is reset below and the request must outlive that.
    const platform::fake::ShellRequest request = first.shell.requests[0];
    Args copyArguments = SplitCommandLine(request.parameters, false);
    // The parameters hold no program name, so the file goes in front to form the list that the
    // copy would split from its own command line.
    copyArguments.insert(copyArguments.begin(), request.file);

    // The copy, as a "runas" start that did not raise it gets it: the same arguments, the
    // environment of the launch, the first control as its parent, and a token that is still not
    // elevated.
    EXPECT_EQ(request.environment.at(u"TARVIK_CONTROL_RELAUNCHED"), u"3100");
    auto& copy = FreshSystem();
    copy.environment = request.environment;
    copy.processId = 3200;
    // This has to equal the id in the marker for the process to count as a relaunched copy. Its
    // own id, 3200, differs, so comparing with the wrong one of the two would show.
    copy.parentProcessId = 3100;
    Operations copyOps;
    EXPECT_EQ(copyOps.Run(copyArguments), 1);
    EXPECT_TRUE(copy.shell.requests.empty());
    EXPECT_TRUE(copyOps.queried.empty());
    EXPECT_EQ(copy.StandardError(), "the elevated copy did not get administrator rights\r\n");

    // Raised, the same copy runs the query itself.
    auto& raised = FreshSystem();
    raised.environment = request.environment;
    // Elevation is checked before the marker, so the marker that the raised copy still carries has
    // no effect.
    raised.elevated = true;
    Operations raisedOps;
    raisedOps.report = Holding(0);
    EXPECT_EQ(raisedOps.Run(copyArguments), 0);
    EXPECT_TRUE(raised.shell.requests.empty());
    EXPECT_EQ(raisedOps.queried, Args{File});
}

// A marker that the control did not set for this process (a host's environment carried it, or a
// copy's copy inherited it) is stale: the run relaunches as any other and marks its own copy.
TEST(ControlController, AStaleRelaunchMarkerIsIgnored) {
    const struct {
        const char16_t* marker;
        uint32_t parent;
    } cases[] = {
        {u"1", 2700},            // the value of a marker without an owner
        {u"3100", 2700},         // this process's own id
        {u"2700", 0},            // the parent's id unknown
        {u"02700", 2700},        // not the parent's id as the control writes it
        {u"27000000000", 2700},  // longer than any process id
    };
    // The values leave the check in different ways: "1", "3100" and "02700" fail the comparison as
    // text with "2700", a parent id of 0 is refused outright, and the eleven digits exceed the ten
    // that are accepted.
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        system.environment[u"TARVIK_CONTROL_RELAUNCHED"] = c.marker;
        system.parentProcessId = c.parent;
        Operations ops;
        EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 0);
        EXPECT_EQ(system.StandardError(), "");
        ASSERT_EQ(system.shell.requests.size(), 1u);
        // The stale value was overwritten with this process's id, 3100, before the launch;
        // otherwise the copy could not recognise itself.
        EXPECT_EQ(system.shell.requests[0].environment.at(u"TARVIK_CONTROL_RELAUNCHED"), u"3100");
    }
}

TEST(ControlController, AnUnreadableModulePathIsPassedOnEmpty) {
    // The buffer holds 0x8000 = 32768 units including the terminator, so a path of 32768
    // characters does not fit and is treated like a missing one: the file name becomes empty and
    // the launch is still requested.
    for (const std::u16string& module : {std::u16string(), std::u16string(32768, u'm')}) {
        auto& system = FreshSystem();
        system.moduleFileName = module;
        Operations ops;
        EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 0);
        ASSERT_EQ(system.shell.requests.size(), 1u);
        EXPECT_EQ(system.shell.requests[0].file, u"");
    }
    auto& system = FreshSystem();
    // The longest path that fits beside its terminator is passed on whole.
    system.moduleFileName = std::u16string(32767, u'm');
    Operations ops;
    EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 0);
    EXPECT_EQ(system.shell.requests[0].file.size(), 32767u);
}

// The relaunch waits for the shell's answer at most 90000 ms, and a wait that runs out is
// reported with that limit in whole seconds and exit code 7.
TEST(ControlController, TheRelaunchWaitsAtMostNinetySeconds) {
    auto& started = FreshSystem();
    Operations ops;
    EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 0);
    // Exactly one wait, even when the shell answers at once.
    EXPECT_EQ(started.waitLimits, std::vector<uint32_t>{90000});

    auto& stuck = FreshSystem();
    stuck.environment[u"TARVIK_TEST_NO_UI"] = u"1";
    stuck.shell.blocks = true;  // the elevation prompt stays open
    // The wait reports a timeout at once, so the test does not last 90 seconds; 90000 ms appears
    // in the message as 90 s.
    stuck.waitAnswer = platform::WaitTimeout;
    EXPECT_EQ(ops.Run({u"control", u"--input", File, u"--admin"}), 7);
    EXPECT_EQ(stuck.StandardError(), "elevation request did not complete within 90 s\r\n");
    EXPECT_EQ(stuck.waitLimits, std::vector<uint32_t>{90000});
    // The controller has returned while the launch is still blocked, so it is brought to an end
    // here before another test uses the fake.
    platform::fake::FinishAbandonedLaunch();
    EXPECT_TRUE(ops.queried.empty());
}

TEST(RunControl, AnUnsplittableCommandLineExitsTwo) {
    auto& system = FreshSystem();
    // The capture then returns an empty list. RunControl reports that itself, with a text that
    // differs from the controller's message for an empty argument list.
    system.commandLineSplitFails = true;
    EXPECT_EQ(RunControl(), 2);
    // The order matters: DPI awareness precedes the first window, and COM is left only after the
    // error has gone to the box and to standard error.
    ASSERT_EQ(system.events.size(), 5u);
    EXPECT_EQ(system.events[0].kind, Event::Kind::DpiAwareness);  // before anything else
    EXPECT_EQ(system.events[1].kind, Event::Kind::CoInitialize);
    EXPECT_EQ(system.events[2].text, u"cannot read the command line");
    EXPECT_EQ(system.events[3].bytes, "cannot read the command line\r\n");
    EXPECT_EQ(system.events[4].kind, Event::Kind::CoUninitialize);
}

TEST(RunControl, LeavesTheApartmentOnlyWhenItWasEntered) {
    struct Case {
        platform::HResult result;
        // S_FALSE means that COM was already initialised on the thread; it is still a success that
        // needs its own CoUninitialize. A changed-mode failure entered nothing, and leaving then
        // would undo someone else's initialisation.
        bool leaves;
    } cases[] = {{platform::SOk, true}, {platform::SFalse, true}, {-2147417850 /* RPC_E_CHANGED_MODE */, false}};
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        system.coInitializeResult = c.result;
        system.commandLine = u"control --input f.txt";
        system.environment[u"TARVIK_TEST_NO_UI"] = u"1";
        // The exit code is ignored: however the run itself ends, entering and leaving the
        // apartment must balance.
        RunControl();
        EXPECT_EQ(system.Count(Event::Kind::CoUninitialize), c.leaves ? 1u : 0u);
    }
}

TEST(CaptureCommandLine, SplitsByTheSystemsRules) {
    auto& system = FreshSystem();
    // Two backslashes before a quote give one backslash and let the quote close the argument,
    // hence `a b\`; a single backslash makes the quote literal, hence `x"y`.
    system.commandLine = u"\"C:\\Program Files\\control.exe\" --input \"a b\\\\\" x\\\"y";
    EXPECT_EQ(CaptureCommandLine(), (Args{u"C:\\Program Files\\control.exe", u"--input", u"a b\\", u"x\"y"}));
    // The same command line, now refused by the system, gives an empty list and no partial one.
    system.commandLineSplitFails = true;
    EXPECT_TRUE(CaptureCommandLine().empty());
}

}  // namespace
