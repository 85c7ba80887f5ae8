// The report text on random lock reports (against the fake clock): never a crash, lines end in
// CR LF and nowhere else unless the record's own strings bring line breaks, and the fixed lines
// (header, the "... and" count, the capped-list line, start times) are where they belong.
//
// Input: decoded field by field into a LockReport; past the first few holders the list is filled
// with plain ones, so that long lists cost no input.
#include <cstdint>
#include <string>
#include <vector>

#include "app/decimal.h"
#include "filelock/lock_query.h"
#include "filelock/report_text.h"
#include "fuzz/fuzz_support.h"
#include "platform/fake/fake_system.h"

namespace {

constexpr size_t DecodedHolders = 5;

uint64_t ConsumeStartTime(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return 0;
        // 1601 to about 2200: where real start times lie.
        case 1: return data.ConsumeIntegralInRange<uint64_t>(1, 190000000000000000ull);
        default: return data.ConsumeIntegral<uint64_t>();
    }
}

filelock::LockHolder ConsumeHolder(FuzzedDataProvider& data) {
    filelock::LockHolder holder;
    holder.typeLabel = fuzz::ConsumeText(data, 24);
    holder.displayName = fuzz::ConsumeText(data, 32);
    holder.pid = data.ConsumeIntegral<uint32_t>();
    holder.startTimeKnown = data.ConsumeBool();
    holder.startTime = ConsumeStartTime(data);
    holder.executable = fuzz::ConsumeText(data, 48);
    holder.executableKnown = data.ConsumeBool();
    holder.pidReused = data.ConsumeBool();
    return holder;
}

bool HasLineBreak(const std::u16string& text) {
    return text.find_first_of(u"\r\n") != std::u16string::npos;
}

std::vector<std::u16string> Lines(const std::u16string& text) {
    std::vector<std::u16string> out;
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    return out;
}

bool IsDigits(const std::u16string& text, size_t pos, size_t count) {
    if (pos + count > text.size()) return false;
    for (size_t i = pos; i < pos + count; ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

unsigned Number(const std::u16string& text, size_t pos, size_t count) {
    unsigned value = 0;
    for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - u'0');
    return value;
}

// "YYYY-MM-DD hh:mm:ss" (the year may take a fifth digit) with every field in its range.
bool IsStartTime(const std::u16string& time) {
    const size_t y = time.size() == 20 ? 5 : 4;
    if (time.size() != y + 15 || !IsDigits(time, 0, y)) return false;
    const char16_t* shape = u"-00-00 00:00:00";
    for (size_t i = 0; i < 15; ++i) {
        const char16_t c = time[y + i];
        if (shape[i] == u'0' ? !(c >= u'0' && c <= u'9') : c != shape[i]) return false;
    }
    const unsigned month = Number(time, y + 1, 2), day = Number(time, y + 4, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && Number(time, y + 7, 2) < 24 &&
           Number(time, y + 10, 2) < 60 && Number(time, y + 13, 2) < 60;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    platform::fake::System& system = platform::fake::Reset();
    system.localTimeFails = provider.ConsumeBool();
    system.systemTimeFails = provider.ConsumeBool();
    system.localOffsetMinutes = provider.ConsumeIntegralInRange<int64_t>(-14 * 60, 14 * 60);

    filelock::LockReport report;
    report.ok = true;
    report.truncated = provider.ConsumeBool();
    report.elevated = provider.ConsumeBool();
    report.path = fuzz::ConsumeText(provider, 64);
    size_t count = provider.ConsumeIntegralInRange<size_t>(0, 7);
    if (count == 7) count = provider.ConsumeIntegralInRange<size_t>(7, filelock::MaxListEntries);
    while (report.holders.size() < count && report.holders.size() < DecodedHolders)
        report.holders.push_back(ConsumeHolder(provider));
    report.holders.resize(count);

    const std::u16string text = filelock::BuildReportText(report);

    const std::u16string header = u"File: " + report.path + u"\r\n\r\n";
    FUZZ_CHECK(fuzz::StartsWith(text, header), fuzz::Show(text));
    FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0, "no final CR LF");

    const size_t listed = count < filelock::ListedHolderLimit ? count : filelock::ListedHolderLimit;
    bool clean = !HasLineBreak(report.path);
    for (size_t k = 0; k < listed; ++k) {
        const auto& h = report.holders[k];
        clean = clean && !HasLineBreak(h.typeLabel) && !HasLineBreak(h.displayName) &&
                !HasLineBreak(h.executable);
    }
    if (!clean) return 0;

    // Line breaks: CR only before LF, LF only after CR.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == u'\n', fuzz::Show(text));
        if (text[i] == u'\n') FUZZ_CHECK(i > 0 && text[i - 1] == u'\r', fuzz::Show(text));
    }

    const std::u16string more = u"\r\n... and " + Decimal(count - listed) +
                                u" more application(s) using this file (" + Decimal(listed) +
                                u" of " + Decimal(count) + u" shown).\r\n\r\n";
    FUZZ_CHECK((text.find(more) != std::u16string::npos) == (count > listed), fuzz::Show(text));
    const std::u16string capped = u"\r\nOnly the first 4096 applications are listed.\r\n\r\n";
    FUZZ_CHECK((text.find(capped) != std::u16string::npos) == report.truncated, fuzz::Show(text));

    // One Started line per listed holder whose start time is known, in order; a real time
    // converts, nothing else is ever shown but an empty value.
    const std::u16string started = u"   Started: ";
    size_t next = 0;
    for (const auto& line : Lines(text)) {
        if (!fuzz::StartsWith(line, started)) continue;
        while (next < listed && !report.holders[next].startTimeKnown) ++next;
        FUZZ_CHECK(next < listed, "a Started line too many: " + fuzz::Show(text));
        const uint64_t value = report.holders[next++].startTime;
        const std::u16string time = line.substr(started.size());
        const bool fails = value == 0 || system.localTimeFails || system.systemTimeFails;
        const bool convertible = value >= 14ull * 3600 * 10000000 && value < (1ull << 62);
        if (fails) FUZZ_CHECK(time.empty(), fuzz::Show(line));
        else if (convertible) FUZZ_CHECK(IsStartTime(time), fuzz::Show(line));
        else FUZZ_CHECK(time.empty() || IsStartTime(time), fuzz::Show(line));
    }
    while (next < listed && !report.holders[next].startTimeKnown) ++next;
    FUZZ_CHECK(next == listed, "a Started line is missing: " + fuzz::Show(text));
    return 0;
}
