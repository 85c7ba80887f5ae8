// Cutting a message to its limit: the kept part is exactly the limit long, the marker counts what
// was dropped, and a message within the limit comes back unchanged. The error reporter then
// shows and writes that same text (against the fake system).
//
// Input: the limit and one switch from the end, the message as raw UTF-16 units from the front.
#include <cstdint>
#include <string>

#include "app/error_reporter.h"
#include "fuzz/fuzz_support.h"
#include "platform/fake/fake_system.h"

namespace {

const std::u16string MarkerStart = u"\n[... truncated, ";
const std::u16string MarkerEnd = u" characters omitted]";

void CheckTruncation(const std::u16string& message, size_t limit, const std::u16string& cut) {
    const std::string shown = "limit " + std::to_string(limit) + ", " + fuzz::Show(message);
    if (message.size() <= limit) {
        FUZZ_CHECK(cut == message, "changed within the limit: " + shown);
        return;
    }
    FUZZ_CHECK(cut.compare(0, limit, message, 0, limit) == 0, "kept part differs: " + shown);
    FUZZ_CHECK(cut.compare(limit, MarkerStart.size(), MarkerStart) == 0, "no marker: " + shown);
    const size_t digitsStart = limit + MarkerStart.size();
    FUZZ_CHECK(cut.size() > digitsStart + MarkerEnd.size(), "marker cut short: " + shown);
    const size_t digitsEnd = cut.size() - MarkerEnd.size();
    FUZZ_CHECK(cut.compare(digitsEnd, MarkerEnd.size(), MarkerEnd) == 0, "marker end: " + shown);
    const std::u16string digits = cut.substr(digitsStart, digitsEnd - digitsStart);
    FUZZ_CHECK(digits[0] != u'0', "leading zero: " + fuzz::Show(digits));
    uint64_t count = 0;
    for (char16_t c : digits) {
        FUZZ_CHECK(c >= u'0' && c <= u'9', "not a decimal count: " + fuzz::Show(digits));
        count = count * 10 + (c - u'0');
    }
    FUZZ_CHECK(count == message.size() - limit,
               "count " + std::to_string(count) + " for " + std::to_string(message.size() - limit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    // Mostly small limits, so that most messages are cut; now and then the callers' own two.
    size_t limit = provider.ConsumeIntegralInRange<size_t>(0, 1100);
    if (limit > 1024) limit = limit % 2 ? 256 : 512;
    const bool suppressed = provider.ConsumeBool();
    const std::u16string message = fuzz::Units(provider.ConsumeRemainingBytesAsString());

    const std::u16string cut = TruncateMessage(message, limit);
    CheckTruncation(message, limit, cut);

    platform::fake::System& system = platform::fake::Reset();
    if (suppressed) system.environment[u"TARVIK_TEST_NO_UI"] = u"1";
    ErrorReporter(message, limit);
    if (cut.empty()) {
        FUZZ_CHECK(system.events.empty(), "an empty message was reported");
        return 0;
    }
    const auto boxes = system.Boxes();
    FUZZ_CHECK(boxes.size() == (suppressed ? 0u : 1u), "boxes: " + std::to_string(boxes.size()));
    // The box takes a C string: it shows the text up to a NUL (no argument can carry one).
    if (!suppressed)
        FUZZ_CHECK(boxes[0].text == cut.substr(0, cut.find(u'\0')), "box text: " + fuzz::Show(boxes[0].text));
    FUZZ_CHECK(system.StandardError() == Utf16ToBytes(cut) + "\r\n", "standard-error line");
    return 0;
}
