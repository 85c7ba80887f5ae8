// Starts a command line as Explorer starts the command of a verb, for the Wine tests: handed to
// CreateProcessW whole, with no application name, so that Windows itself finds the program and
// the program splits the rest. Waits for it and prints what it was given and how Windows splits
// it, as JSON: {"commandLine":..,"arguments":[..],"exitCode":N}.
//
// Usage: verb_launcher COMMAND-LINE. Exit code 0 when the program ran (its own code is in the
// output); 2 a usage error; 3 it could not be started.
#include "platform/win32/windows_support.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "tests/e2e/wine/json_text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    std::wstring line = argv[1];

    std::string split = "[";
    int count = 0;
    if (wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count)) {
        for (int i = 0; i < count; ++i) split += (i ? "," : "") + testtools::JsonString(parts[i]);
        ::LocalFree(parts);
    }
    split += "]";

    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring writable = line;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Explorer gives the program no standard handles; ours are passed on so that the test can
    // read the control's standard-error line.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        std::fprintf(stderr, "CreateProcessW failed (error %lu)\n", ::GetLastError());
        return 3;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);

    std::printf("{\"commandLine\":%s,\"arguments\":%s,\"exitCode\":%lu}\n",
                testtools::JsonString(line).c_str(), split.c_str(), code);
    return 0;
}
