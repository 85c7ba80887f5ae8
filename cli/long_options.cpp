/*
 * Splits a command line into options and positionals in one left-to-right pass that stops at the
 * first fault. Names are normalised on both sides before they are compared, so the declared lists
 * and the typed arguments may differ in ASCII case and in leading dashes or slashes. Repeats do
 * not fail the parse; they are collected after the pass, and the caller decides with
 * RejectRepeatedOptions which ones to accept.
 */
#include "cli/long_options.h"

std::u16string NormalizeOptionKey(const std::u16string& text) {
    size_t start = 0;
    while (start < text.size() && (text[start] == u'-' || text[start] == u'/')) ++start;
    std::u16string key = text.substr(start);
    for (auto& c : key)
        if (c >= 0x41 && c <= 0x5A) c = static_cast<char16_t>(c + 0x20);
    return key;
}

std::vector<std::u16string>::const_iterator FindOptionName(const std::vector<std::u16string>& names,
                                                           const std::u16string& name) {
    const std::u16string key = NormalizeOptionKey(name);
    for (auto it = names.begin(); it != names.end(); ++it)
        if (NormalizeOptionKey(*it) == key) return it;
    return names.end();
}

ParsedOptions ParseLongOptions(const std::vector<std::u16string>& args, std::size_t firstIndex,
                               const std::vector<std::u16string>& flagNames,
                               const std::vector<std::u16string>& valueNames) {
    ParsedOptions result;
    // Returns with ok still false; options read before the fault stay in the result, but repeated
    // is still empty.
    const auto reject = [&result](const char16_t* text, const std::u16string& arg) {
        result.error = text + arg;
        return result;
    };
    for (std::size_t i = firstIndex; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (arg.size() < 2 || arg[0] != u'-') {
            result.positionals.push_back(arg);
            continue;
        }
        std::size_t dashes = 0;
        while (dashes < arg.size() && arg[dashes] == u'-') ++dashes;
        if (dashes == 1) return reject(u"short options are not supported: ", arg);
        if (dashes == arg.size()) return reject(u"malformed option: ", arg);
        const std::u16string name = arg.substr(dashes);
        const std::u16string key = NormalizeOptionKey(name);
        if (FindOptionName(flagNames, name) != flagNames.end()) {
            result.options.emplace_back(key, std::u16string());
        } else if (FindOptionName(valueNames, name) != valueNames.end()) {
            // The next argument is taken whatever it looks like, so --input --admin gives input
            // the value --admin. arg still refers to the option itself, which the error has to
            // name.
            if (++i >= args.size()) return reject(u"option requires a value: ", arg);
            result.options.emplace_back(key, args[i]);
        } else {
            return reject(u"unknown option: ", arg);
        }
    }
    // One entry per matching pair, so two uses of a key add it once and three add it three times
    // (pairs 0-1, 0-2 and 1-2).
    for (std::size_t i = 0; i < result.options.size(); ++i)
        for (std::size_t j = i + 1; j < result.options.size(); ++j)
            if (result.options[i].first == result.options[j].first)
                result.repeated.push_back(result.options[i].first);
    result.ok = true;
    return result;
}

bool ParsedOptions::RejectRepeatedOptions(std::u16string* errorOut,
                                          const std::vector<std::u16string>& allowedRepeats) const {
    for (const auto& key : repeated) {
        if (FindOptionName(allowedRepeats, key) != allowedRepeats.end()) continue;
        // The stored key has lost its dashes and upper case, so --INPUT given twice is reported as
        // --input.
        if (errorOut) *errorOut = u"option specified more than once: --" + key;
        return false;
    }
    return true;
}
