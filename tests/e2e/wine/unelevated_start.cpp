// Starts a program as a standard user would: with the linked token of this process's token, which
// under Wine is the one token that is not elevated. The program runs in a job of its own, so that
// every process it starts, and they in turn, are seen: each one's identifier and exit code is
// printed once all of them have ended.
//
// Usage: unelevated_start [--max N] PROGRAM [ARGUMENT...]
// Printed on standard output, one line per process of the job in the order they started:
// "process <pid> exit <code>". With more than N processes (default 8) the job is ended and
// "more than N processes" is printed last. Exit code: the program's own, or 100 + a step when
// this tool could not start it (the reason on standard error).
#include "platform/win32/windows_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "winproc/launch_elevated.h"

namespace {

using platform::win32::as_wcstr;

// How long the whole job may take: a program that never ends fails the test instead of hanging it.
constexpr DWORD JobLimitMs = 120000;

struct Owned {
    HANDLE h = nullptr;
    Owned() = default;
    explicit Owned(HANDLE handle) : h(handle) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : h(other.h) { other.h = nullptr; }
    ~Owned() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

int Fail(int step, const char* what) {
    std::fprintf(stderr, "unelevated_start: %s failed (error %lu)\n", what, ::GetLastError());
    return 100 + step;
}

struct Member {
    DWORD pid;
    Owned process;  // opened when the job reports the start, for the exit code
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    size_t maxProcesses = 8;
    if (argc > 2 && std::wstring(argv[1]) == L"--max") {
        maxProcesses = static_cast<size_t>(std::wcstoul(argv[2], nullptr, 10));
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: unelevated_start [--max N] PROGRAM [ARGUMENT...]\n");
        return 100;
    }
    std::vector<std::u16string> arguments;
    for (int i = first + 1; i < argc; ++i)
        arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    const std::u16string program = reinterpret_cast<const char16_t*>(argv[first]);
    std::u16string line = WinProc::QuoteArgument(program);
    if (!arguments.empty()) line += u" " + WinProc::JoinArguments(arguments);

    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw))
        return Fail(1, "OpenProcessToken");
    const Owned token(raw);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.h, TokenLinkedToken, &linked, sizeof(linked), &size))
        return Fail(2, "GetTokenInformation(TokenLinkedToken)");
    const Owned linkedToken(linked.LinkedToken);
    raw = nullptr;
    if (!::DuplicateTokenEx(linkedToken.h, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                            TokenPrimary, &raw))
        return Fail(3, "DuplicateTokenEx");
    const Owned primary(raw);

    const Owned job(::CreateJobObjectW(nullptr, nullptr));
    if (job.h == nullptr) return Fail(4, "CreateJobObjectW");
    const Owned port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (port.h == nullptr) return Fail(5, "CreateIoCompletionPort");
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job.h;
    association.CompletionPort = port.h;
    if (!::SetInformationJobObject(job.h, JobObjectAssociateCompletionPortInformation, &association,
                                   sizeof(association)))
        return Fail(6, "SetInformationJobObject");
    // Should this tool be ended, the processes of its job end with it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        return Fail(6, "SetInformationJobObject");

    // The standard handles are passed on, so that the program's standard error reaches ours.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION started{};
    std::wstring commandLine(as_wcstr(line.c_str()));
    if (!::CreateProcessAsUserW(primary.h, as_wcstr(program.c_str()), commandLine.data(), nullptr,
                                nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &started))
        return Fail(7, "CreateProcessAsUserW");
    const Owned child(started.hProcess);
    const Owned childThread(started.hThread);
    if (!::AssignProcessToJobObject(job.h, child.h)) {
        ::TerminateProcess(child.h, 1);
        return Fail(8, "AssignProcessToJobObject");
    }
    ::ResumeThread(childThread.h);

    std::vector<Member> members;
    bool tooMany = false;
    const DWORD deadline = ::GetTickCount() + JobLimitMs;
    for (;;) {
        const DWORD now = ::GetTickCount();
        const DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        if (!::GetQueuedCompletionStatus(port.h, &message, &key, &detail, left)) {
            ::TerminateJobObject(job.h, 1);
            std::fprintf(stderr, "unelevated_start: the job did not end within %lu ms\n", JobLimitMs);
            return 109;
        }
        if (key != reinterpret_cast<ULONG_PTR>(job.h)) continue;
        const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
        if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
            members.push_back(
                {pid, Owned(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid))});
            if (members.size() > maxProcesses && !tooMany) {
                tooMany = true;
                ::TerminateJobObject(job.h, 1);
            }
        } else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
            break;
        }
    }

    for (const Member& m : members) {
        DWORD code = 0;
        if (m.process.h != nullptr && ::GetExitCodeProcess(m.process.h, &code))
            std::printf("process %lu exit %lu\n", m.pid, code);
        else
            std::printf("process %lu exit unknown\n", m.pid);
    }
    if (tooMany) std::printf("more than %zu processes\n", maxProcesses);
    std::fflush(stdout);
    DWORD code = 0;
    if (!::GetExitCodeProcess(child.h, &code)) return Fail(10, "GetExitCodeProcess");
    return static_cast<int>(code);
}
