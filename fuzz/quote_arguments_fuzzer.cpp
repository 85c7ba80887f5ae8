// Quoting for the elevated copy's command line against our own splitter (the rules of
// CommandLineToArgvW): whatever the arguments hold, splitting the joined line gives them back.
//
// Input: NUL-separated fields, the arguments; the first also serves as the program name.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/common/command_line_split.h"
#include "winproc/launch_elevated.h"

namespace {

std::string ShowList(const std::vector<std::u16string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + fuzz::Show(list[i]);
    return out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::u16string> arguments =
        fuzz::Fields(std::string_view(reinterpret_cast<const char*>(data), size));

    for (const auto& argument : arguments) {
        const std::u16string quoted = WinProc::QuoteArgument(argument);
        FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == u'"' && quoted.back() == u'"',
                   fuzz::Show(quoted));
        const auto back = SplitCommandLine(quoted, false);
        FUZZ_CHECK(back.size() == 1 && back[0] == argument,
                   fuzz::Show(argument) + " -> " + fuzz::Show(quoted) + " -> " + ShowList(back));
    }

    const std::u16string line = WinProc::JoinArguments(arguments);
    const auto split = SplitCommandLine(line, false);
    FUZZ_CHECK(split == arguments, ShowList(arguments) + " -> " + fuzz::Show(line) + " -> " + ShowList(split));

    // The whole line of the elevated copy: its program name, quoted as the system writes it
    // (a name cannot hold a quotation mark), then the joined arguments.
    std::u16string program;
    for (char16_t c : arguments.front())
        if (c != u'"') program += c;
    const std::u16string whole = u"\"" + program + u"\" " + line;
    std::vector<std::u16string> expected{program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    const auto captured = SplitCommandLine(whole, true);
    FUZZ_CHECK(captured == expected, fuzz::Show(whole) + " -> " + ShowList(captured));
    return 0;
}
