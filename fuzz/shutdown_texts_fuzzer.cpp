// The shutdown texts on random outcomes: the failure text is one line (it becomes the
// standard-error line) naming its code; the summary has three or four CR LF lines, with counts
// only where the re-check gave them; a failed result's own message is passed on unchanged.
//
// Input: decoded field by field into a code, the elevation, a KillResult and a reboot-reason mask.
#include <cstdint>
#include <string>

#include "app/decimal.h"
#include "filelock/shutdown_texts.h"
#include "fuzz/fuzz_support.h"

namespace {

// The two codes that choose their own texts, and the mask that chooses the --admin hint, come
// up often; anything else now and then.
uint32_t ConsumeCode(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return 350;
        case 1: return 351;
        case 2: return data.ConsumeIntegralInRange<uint32_t>(0, 1300);
        default: return data.ConsumeIntegral<uint32_t>();
    }
}

uint64_t ConsumeCount(FuzzedDataProvider& data) {
    return data.ConsumeBool() ? data.ConsumeIntegralInRange<uint64_t>(0, 3) : data.ConsumeIntegral<uint64_t>();
}

size_t CountOf(const std::u16string& text, const std::u16string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::u16string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const uint32_t code = ConsumeCode(provider);
    const bool elevated = provider.ConsumeBool();
    const uint32_t reasons = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<uint32_t>(0, 3)
                                                    : provider.ConsumeIntegral<uint32_t>();
    filelock::KillResult result;
    result.ok = provider.ConsumeBool();
    result.exitCode = provider.ConsumeIntegral<int32_t>();
    result.remainingChecked = provider.ConsumeBool();
    result.closedCount = ConsumeCount(provider);
    result.remainingCount = ConsumeCount(provider);
    result.message = fuzz::Text(provider.ConsumeRemainingBytesAsString());

    const std::u16string failure = filelock::ShutdownFailureText(code, elevated, result, reasons);
    FUZZ_CHECK(failure.find_first_of(u"\r\n") == std::u16string::npos, fuzz::Show(failure));
    FUZZ_CHECK(!failure.empty() && failure.back() == u'.', fuzz::Show(failure));
    FUZZ_CHECK(CountOf(failure, u"(error " + Decimal(code) + u")") == 1, fuzz::Show(failure));

    const std::u16string summary = filelock::ShutdownSummaryText(result);
    if (!result.ok) {
        FUZZ_CHECK(summary == result.message, fuzz::Show(summary));
        return 0;
    }
    for (size_t i = 0; i < summary.size(); ++i) {
        if (summary[i] == u'\r') FUZZ_CHECK(i + 1 < summary.size() && summary[i + 1] == u'\n', fuzz::Show(summary));
        if (summary[i] == u'\n') FUZZ_CHECK(i > 0 && summary[i - 1] == u'\r', fuzz::Show(summary));
    }
    FUZZ_CHECK(summary.back() != u'\n', "the last line has a line break");
    const size_t lines = CountOf(summary, u"\r\n") + 1;
    const bool remainLine = result.remainingChecked && result.remainingCount != 0;
    FUZZ_CHECK(lines == (remainLine ? 4u : 3u), fuzz::Show(summary));
    if (result.remainingChecked) {
        FUZZ_CHECK(fuzz::StartsWith(summary, Decimal(result.closedCount) + u" application(s) were closed.\r\n"),
                   fuzz::Show(summary));
    } else {
        FUZZ_CHECK(summary.find_first_of(u"0123456789") == std::u16string::npos, fuzz::Show(summary));
    }
    if (remainLine) {
        FUZZ_CHECK(summary.find(u"\r\n" + Decimal(result.remainingCount) +
                                u" holder(s) still remain on this file.\r\n") != std::u16string::npos,
                   fuzz::Show(summary));
    }
    return 0;
}
