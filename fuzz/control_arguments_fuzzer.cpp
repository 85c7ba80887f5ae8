// The control's command line against the fake system: whatever the list, the answer is either a
// usable absolute path or one of the documented rejections, naming an argument as it was typed.
//
// Input: one byte of switches, then NUL-separated fields: the current directory (below the root),
// then the arguments, the program name first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/control_arguments.h"
#include "cli/paths.h"
#include "fuzz/fuzz_support.h"
#include "platform/fake/fake_system.h"

namespace {

constexpr uint8_t EmptyList = 0x01;
constexpr uint8_t FullPathFails = 0x02;

// Rejections that end with one of the arguments exactly as typed.
constexpr const char16_t* NamingOne[] = {
    u"short options are not supported: ", u"malformed option: ", u"unknown option: ",
    u"option requires a value: ",         u"unexpected argument: ",
    u"the selected file cannot be resolved: ",
};

bool IsAbsolute(const std::u16string& path) {
    if (kNativePathStyle == PathStyle::Posix) return fuzz::StartsWith(path, u"/");
    return (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') || fuzz::StartsWith(path, u"\\\\");
}

bool IsArgument(const std::vector<std::u16string>& args, const std::u16string& text) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == text) return true;
    return false;
}

void CheckRejection(const std::vector<std::u16string>& args, const std::u16string& error,
                    bool fullPathFails) {
    if (args.empty()) {
        FUZZ_CHECK(error == u"the helper was started without a command line", fuzz::Show(error));
        return;
    }
    if (error == u"--input <file> is required") return;
    const std::u16string repeated = u"option specified more than once: --";
    if (fuzz::StartsWith(error, repeated)) {
        const std::u16string key = error.substr(repeated.size());
        FUZZ_CHECK(key == u"input" || key == u"admin", fuzz::Show(error));
        return;
    }
    for (const char16_t* prefix : NamingOne) {
        const std::u16string p = prefix;
        if (!fuzz::StartsWith(error, p)) continue;
        const std::u16string named = error.substr(p.size());
        FUZZ_CHECK(IsArgument(args, named), fuzz::Show(error));
        // The fake resolves every name the system call can see; an empty one (a leading NUL)
        // is the only other failure.
        if (p == u"the selected file cannot be resolved: ")
            FUZZ_CHECK(fullPathFails || named.empty() || named[0] == u'\0', fuzz::Show(named));
        return;
    }
    FUZZ_CHECK(false, "undocumented rejection " + fuzz::Show(error));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t switches = data[0];
    std::vector<std::u16string> fields =
        fuzz::Fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    platform::fake::System& system = platform::fake::Reset();
    const std::u16string root = kNativePathStyle == PathStyle::Posix ? u"/" : u"C:\\";
    system.currentDirectory = root + fields.front();
    system.fullPathFails = (switches & FullPathFails) != 0;

    std::vector<std::u16string> args;
    if ((switches & EmptyList) == 0) args.assign(fields.begin() + 1, fields.end());
    if (args.empty() && (switches & EmptyList) == 0) args.push_back(u"control");

    const std::u16string untouched = u"\xFFFF untouched";
    std::u16string error = untouched;
    const std::optional<ControlArguments> parsed = ParseControlArguments(args, &error);
    const std::optional<ControlArguments> quiet = ParseControlArguments(args, nullptr);
    FUZZ_CHECK(parsed.has_value() == quiet.has_value(), "the answer depends on errorOut");

    if (!parsed) {
        FUZZ_CHECK(error != untouched, "rejected without a reason");
        CheckRejection(args, error, system.fullPathFails);
        return 0;
    }
    const std::u16string& path = parsed->inputPath;
    FUZZ_CHECK(error == untouched, "errorOut changed on success: " + fuzz::Show(error));
    FUZZ_CHECK(quiet->inputPath == path && quiet->admin == parsed->admin, fuzz::Show(path));
    FUZZ_CHECK(!path.empty() && IsAbsolute(path), fuzz::Show(path));
    FUZZ_CHECK(!fuzz::StartsWith(path, u"\\\\?\\"), "extended form: " + fuzz::Show(path));
    FUZZ_CHECK(TrimTrailingSeparators(path) == path, "untrimmed: " + fuzz::Show(path));
    return 0;
}
