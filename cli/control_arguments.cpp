/*
 * Turns the raw command line into a full input path and an admin flag, or a single error text.
 * ParseLongOptions splits the arguments, then the checks run in a fixed order: parser error,
 * repeated option, stray positional, missing input, unresolvable path. The first fault found is
 * the one reported, so moving a check changes the message for input with two faults.
 */
#include "cli/control_arguments.h"

#include "cli/long_options.h"
#include "cli/paths.h"

std::optional<ControlArguments> ParseControlArguments(const std::vector<std::u16string>& args,
                                                      std::u16string* errorOut) {
    const auto fail = [errorOut](const std::u16string& text) -> std::optional<ControlArguments> {
        if (errorOut) *errorOut = text;
        return std::nullopt;
    };
    if (args.empty()) return fail(u"the helper was started without a command line");
    const ParsedOptions parsed = ParseLongOptions(args, 1, {u"admin"}, {u"input"});
    if (!parsed.ok) return fail(parsed.error);
    std::u16string repeatError;
    if (!parsed.RejectRepeatedOptions(&repeatError, {})) return fail(repeatError);
    if (!parsed.positionals.empty()) return fail(u"unexpected argument: " + parsed.positionals.front());

    const std::u16string inputKey = NormalizeOptionKey(u"input");
    const std::u16string adminKey = NormalizeOptionKey(u"admin");
    // Points into parsed.options, which must stay alive and unchanged until the path is resolved.
    const std::u16string* value = nullptr;
    bool admin = false;
    for (const auto& [key, optionValue] : parsed.options) {
        if (key == inputKey && value == nullptr) value = &optionValue;
        if (key == adminKey) admin = true;
    }
    // An input given as an empty string gets the same text as one left out.
    if (value == nullptr || value->empty()) return fail(u"--input <file> is required");

    ControlArguments arguments;
    if (!ResolveFullPath(*value, arguments.inputPath))
        return fail(u"the selected file cannot be resolved: " + *value);
    arguments.admin = admin;
    return arguments;
}
