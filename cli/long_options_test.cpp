/*
 * Checks the option parser without any platform setup: rejection texts, accepted spellings, how
 * repeats are recorded, and key normalisation. Many cases go through Parse, which declares one
 * flag, admin, and one value option, input; others call the parser directly to vary the name lists
 * or the start index.
 */
#include "cli/long_options.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::u16string>;

// Puts a program name in front and starts at index 1, so the tests list only what a user would
// type.
ParsedOptions Parse(const Args& tail) {
    Args args = {u"control"};
    args.insert(args.end(), tail.begin(), tail.end());
    return ParseLongOptions(args, 1, {u"admin"}, {u"input"});
}

TEST(ParseLongOptions, RejectionsNameTheArgumentAsTyped) {
    struct Case {
        Args args;
        std::u16string error;
    } cases[] = {
        {{u"-i"}, u"short options are not supported: -i"},
        {{u"-input"}, u"short options are not supported: -input"},
        {{u"-INPUT"}, u"short options are not supported: -INPUT"},
        {{u"--"}, u"malformed option: --"},
        {{u"----"}, u"malformed option: ----"},
        {{u"--input=v"}, u"unknown option: --input=v"},
        {{u"--input"}, u"option requires a value: --input"},
        {{u"--INPUT"}, u"option requires a value: --INPUT"},
        // The scan stops at the first fault: the missing value after it is never reached.
        {{u"--bogus", u"--input"}, u"unknown option: --bogus"},
        {{u"x", u"--bogus"}, u"unknown option: --bogus"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = Parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.error.size();
        EXPECT_EQ(parsed.error, c.error);
        // Holds because repeats are collected only after a scan without faults.
        EXPECT_TRUE(parsed.repeated.empty());
    }
}

// An argument is an option only with two or more leading dashes and something after them; a slash
// is dropped as part of the prefix only once those dashes are there.
TEST(ParseLongOptions, AcceptedForms) {
    struct Case {
        const char* what;
        Args args;
        std::vector<std::pair<std::u16string, std::u16string>> options;
        Args positionals;
    } cases[] = {
        {"three dashes", {u"---input", u"v"}, {{u"input", u"v"}}, {}},
        {"upper case", {u"--INPUT", u"v"}, {{u"input", u"v"}}, {}},
        {"mixed case", {u"--Input", u"v"}, {{u"input", u"v"}}, {}},
        {"slash after the dashes", {u"--/admin"}, {{u"admin", u""}}, {}},
        {"a value that looks like an option", {u"--input", u"--admin"}, {{u"input", u"--admin"}}, {}},
        {"an empty value", {u"--input", u""}, {{u"input", u""}}, {}},
        {"slash options are positional", {u"/input", u"v"}, {}, {u"/input", u"v"}},
        {"a lone dash and an empty argument", {u"-", u""}, {}, {u"-", u""}},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = Parse(c.args);
        EXPECT_TRUE(parsed.ok) << c.what;
        EXPECT_EQ(parsed.options, c.options) << c.what;
        EXPECT_EQ(parsed.positionals, c.positionals) << c.what;
    }
}

// The two letters differ by 0x20 just as A and a do, but lie outside A-Z, so the names do not
// match.
TEST(ParseLongOptions, NonAsciiLettersAreNotCaseFolded) {
    const ParsedOptions parsed = ParseLongOptions({u"p", u"--\u00C4"}, 1, {u"\u00E4"}, {});
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, u"unknown option: --\u00C4");
}

// Index 2 equals the argument count, so the unknown option at index 1 is not looked at and the
// empty parse succeeds.
TEST(ParseLongOptions, FirstIndexAtTheEndAcceptsNothing) {
    const ParsedOptions parsed = ParseLongOptions({u"control", u"--bogus"}, 2, {u"admin"}, {u"input"});
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.options.empty());
    EXPECT_TRUE(parsed.positionals.empty());
    EXPECT_TRUE(ParseLongOptions({}, 0, {}, {}).ok);
}

// X and --x both normalise to x. Flags are looked up first, so the option takes no value and v is
// left as a positional.
TEST(ParseLongOptions, AFlagWinsOverAValueOptionOfTheSameName) {
    const ParsedOptions parsed = ParseLongOptions({u"p", u"--x", u"v"}, 1, {u"X"}, {u"--x"});
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.options, (std::vector<std::pair<std::u16string, std::u16string>>{{u"x", u""}}));
    EXPECT_EQ(parsed.positionals, Args{u"v"});
}

TEST(ParseLongOptions, RepeatsArePairedInOrder) {
    const ParsedOptions twice = Parse({u"--admin", u"--ADMIN"});
    ASSERT_TRUE(twice.ok);
    EXPECT_EQ(twice.repeated, Args{u"admin"});
    std::u16string error;
    EXPECT_FALSE(twice.RejectRepeatedOptions(&error, {}));
    EXPECT_EQ(error, u"option specified more than once: --admin");

    // The repeated list follows the order of first uses: admin at 0 pairs with 2, input at 1 with
    // 3, so admin is the one reported.
    const ParsedOptions mixed = Parse({u"--admin", u"--input", u"a", u"--admin", u"--input", u"b"});
    ASSERT_TRUE(mixed.ok);
    EXPECT_EQ(mixed.repeated, (Args{u"admin", u"input"}));
    EXPECT_FALSE(mixed.RejectRepeatedOptions(&error, {}));
    EXPECT_EQ(error, u"option specified more than once: --admin");

    const ParsedOptions thrice = Parse({u"--admin", u"--admin", u"--admin"});
    EXPECT_EQ(thrice.repeated, (Args{u"admin", u"admin", u"admin"}));
}

TEST(RejectRepeatedOptions, AllowedRepeatsAreComparedNormalised) {
    const ParsedOptions parsed = Parse({u"--admin", u"--admin", u"--input", u"a", u"--input", u"b"});
    std::u16string error = u"untouched";
    // Both names normalise to the stored keys, so nothing is rejected and the error text is left
    // alone.
    EXPECT_TRUE(parsed.RejectRepeatedOptions(&error, {u"--ADMIN", u"/Input"}));
    EXPECT_EQ(error, u"untouched");
    // input is repeated and not allowed here; a null error pointer drops the message but not the
    // rejection.
    EXPECT_FALSE(parsed.RejectRepeatedOptions(nullptr, {u"admin"}));
    EXPECT_FALSE(parsed.RejectRepeatedOptions(&error, {u"admin"}));
    EXPECT_EQ(error, u"option specified more than once: --input");
}

TEST(NormalizeOptionKey, DropsLeadingDashesAndSlashesAndLowersAsciiOnly) {
    EXPECT_EQ(NormalizeOptionKey(u"-/-/InPuT"), u"input");
    // Only leading dashes are dropped; the one inside the name stays.
    EXPECT_EQ(NormalizeOptionKey(u"a-B"), u"a-b");
    EXPECT_EQ(NormalizeOptionKey(u"\u00C4Z"), u"\u00C4z");
    EXPECT_EQ(NormalizeOptionKey(u"@[`{"), u"@[`{");  // the neighbours of A-Z stay
    const Args names = {u"admin", u"--INPUT"};
    // The typed prefix and the declared one differ, yet both names reduce to input.
    EXPECT_EQ(FindOptionName(names, u"/input"), names.begin() + 1);
    EXPECT_EQ(FindOptionName(names, u"inputs"), names.end());
}

}  // namespace
