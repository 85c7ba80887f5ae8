#include "filelock/lock_query.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "app/decimal.h"
#include "app/elevation.h"
#include "cli/paths.h"
#include "platform/common/calendar.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/restart_manager.h"

namespace filelock {
namespace {

constexpr uint32_t InitialListEntries = 16;
// In UTF-16 units: 32768, room for the longest extended-length path of Windows with its
// terminator.
constexpr uint32_t ImagePathBuffer = 0x8000;

// The range covers the codes 9 to 13, from tab to carriage return. Unicode spaces such as U+00A0
// are outside it and stay in a name.
bool IsTrimmed(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string TypeLabel(uint32_t applicationType) {
    switch (applicationType) {
        case platform::RmService: return u"Service";
        case platform::RmExplorer: return u"Windows Explorer";
        case platform::RmConsole: return u"Console application";
        case platform::RmCritical: return u"Critical system process";
        default: return u"Application";
    }
}

// Taking the array by reference keeps its bound, which is what stops the search when there is no
// terminator.
std::u16string DisplayName(const char16_t (&appName)[platform::CchRmMaxAppName + 1]) {
    // Up to the terminator; a name that fills the whole array without one is taken as it is.
    const char16_t* end = std::find(std::begin(appName), std::end(appName), u'\0');
    const char16_t* first = std::begin(appName);
    while (first != end && IsTrimmed(*first)) ++first;
    while (end != first && IsTrimmed(end[-1])) --end;
    // A blank name makes the two pointers meet, so the report still has something to show.
    if (first == end) return u"(unnamed)";
    return std::u16string(first, end);
}

// The creation time of the process that has the identifier now; false when it cannot be read.
bool ReadStartTime(uint32_t pid, uint64_t& startTime) {
    const platform::UniqueHandle process(
        platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
    if (!process.valid()) return false;
    platform::FileTime creation, exit, kernel, user;
    if (!platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) return false;
    // Written only on success. A creation time of 0 is possible, so the result, not the value,
    // tells whether it is known.
    startTime = JoinFileTime(creation);
    return true;
}

// The image path's scratch buffer, zero-filled for each call. One per query: after a call only
// what it wrote is cleared again (all of it after a failure, which may have written anything),
// not 64 KB for every holder.
class ImageBuffer {
public:
    char16_t* data() { return buffer_.data(); }
    void clearAfter(bool succeeded, uint32_t size) {
        // A successful call reports the length without the terminator, so a size of 10 means 11
        // units to clear. The cap keeps the fill inside the buffer.
        const size_t written = succeeded ? std::min<size_t>(size + size_t{1}, buffer_.size()) : buffer_.size();
        std::fill_n(buffer_.begin(), written, u'\0');
    }

private:
    std::vector<char16_t> buffer_ = std::vector<char16_t>(ImagePathBuffer, u'\0');
};

// Opens the process again, independently of ReadStartTime, so it can fail for a process whose
// start time was read.
bool ReadExecutable(uint32_t pid, ImageBuffer& buffer, std::u16string& executable) {
    const platform::UniqueHandle process(
        platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
    if (!process.valid()) return false;
    uint32_t size = ImagePathBuffer;
    const bool read = platform::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size);
    if (read && size != 0) executable.assign(buffer.data(), std::min(size, ImagePathBuffer));
    // Has to follow the copy above, which still needs the text, and has to run after a failure
    // too, because the next holder uses the same buffer.
    buffer.clearAfter(read, size);
    return read && size != 0;
}

LockHolder ReadHolder(const platform::RmProcessInfo& entry, ImageBuffer& imageBuffer) {
    LockHolder holder;
    holder.pid = entry.process.processId;
    holder.typeLabel = TypeLabel(entry.applicationType);
    holder.displayName = DisplayName(entry.appName);

    uint64_t startTime = 0;
    holder.startTimeKnown = ReadStartTime(holder.pid, startTime);
    holder.startTime = holder.startTimeKnown ? startTime : 0;

    const uint64_t reported = JoinFileTime(entry.process.processStartTime);
    // An identifier alone does not name a process, but together with its start time it does. Reuse
    // is claimed only when both times are known; a reported 0 or an unreadable time leaves the
    // question open, and the executable is then still read.
    if (reported != 0 && holder.startTimeKnown && reported != holder.startTime) {
        // Another process has the identifier now; its image would describe the wrong program.
        holder.pidReused = true;
        return holder;
    }
    holder.executableKnown = ReadExecutable(holder.pid, imageBuffer, holder.executable);
    return holder;
}

struct ListOutcome {
    bool ok = false;
    std::u16string message;
    uint32_t count = 0;
    uint32_t rebootReasons = 0;
};

// The list buffer: its entries zero-filled. Taken from the allocator zeroed (the fresh pages of a
// large allocation are zero already) rather than written over with zeros before the list call
// writes them again.
class ListBuffer {
public:
    static_assert(std::is_trivially_copyable_v<platform::RmProcessInfo>, "an entry is plain bytes");
    // Drops the entries there were and takes `count` zero-filled ones (an entry whose bytes are
    // all zero is a value-initialized one).
    void assign(uint32_t count) {
        entries_.reset(static_cast<platform::RmProcessInfo*>(std::calloc(count, sizeof(platform::RmProcessInfo))));
        if (!entries_) throw std::bad_alloc();
    }
    platform::RmProcessInfo* data() { return entries_.get(); }
    const platform::RmProcessInfo& operator[](size_t i) const { return entries_[i]; }

private:
    struct Free {
        void operator()(platform::RmProcessInfo* entries) const { std::free(entries); }
    };
    std::unique_ptr<platform::RmProcessInfo[], Free> entries_;
};

// Reads the list with the growing buffer, at most MaxListAttempts calls.
ListOutcome ReadList(uint32_t session, ListBuffer& buffer, bool& truncated) {
    ListOutcome outcome;
    buffer.assign(InitialListEntries);
    uint32_t capacity = InitialListEntries;
    int attempts = 0;
    for (;;) {
        uint32_t needed = capacity;
        uint32_t filled = capacity;
        const uint32_t result =
            platform::RmGetList(session, &needed, &filled, buffer.data(), &outcome.rebootReasons);
        if (result == platform::ErrorSuccess) {
            outcome.ok = true;
            outcome.count = std::min(filled, capacity);
            return outcome;
        }
        if (result != platform::ErrorMoreData) {
            outcome.message = u"the Restart Manager could not return the list " + ErrorSuffix(result);
            return outcome;
        }
        if (needed == 0) {
            outcome.ok = true;
            outcome.count = 0;
            return outcome;
        }
        if (needed > MaxListEntries) {
            truncated = true;
            needed = static_cast<uint32_t>(MaxListEntries);
        }
        const uint32_t want = std::max(needed, InitialListEntries);
        if (want > capacity) {
            buffer.assign(want);
            capacity = want;
        }
        if (++attempts < MaxListAttempts) continue;
        if (truncated) {
            outcome.ok = true;
            outcome.count = capacity;
            return outcome;
        }
        outcome.message = u"the list of users kept changing while it was being read and could not be "
                          u"captured in " +
                          Decimal(static_cast<uint64_t>(MaxListAttempts)) +
                          u" attempts. Run the control again to retry.";
        return outcome;
    }
}

}  // namespace

uint32_t RestartManagerSession::start() {
    end();
    char16_t sessionKey[platform::CchRmSessionKey + 1] = {};
    uint32_t started = 0;
    const uint32_t result = platform::RmStartSession(&started, 0, sessionKey);
    if (result == platform::ErrorSuccess) {
        handle_ = started;
        active_ = true;
    }
    return result;
}

void RestartManagerSession::end() {
    // Lets QueryLocks end the session itself and the destructor call this again without a second
    // RmEndSession.
    if (!active_) return;
    platform::RmEndSession(handle_);
    active_ = false;
    handle_ = 0;
}

ExitCode SessionOpening::Failure(const std::u16string& startText,
                                 const std::u16string& registerText, std::u16string& message) const {
    // Tested first, because `registered` is still 0 after a failed start and would read as
    // success.
    if (started != platform::ErrorSuccess) {
        message = startText + ErrorSuffix(started);
        return ExitRestartManagerUnavailable;
    }
    if (registered != platform::ErrorSuccess) {
        message = registerText + ErrorSuffix(registered);
        return ExitFailure;
    }
    return ExitSuccess;
}

SessionOpening RestartManagerSession::openFor(const std::u16string& path) {
    SessionOpening opening;
    opening.started = start();
    if (opening.started != platform::ErrorSuccess) return opening;
    const char16_t* const files[] = {path.c_str()};
    opening.registered = platform::RmRegisterResources(handle_, 1, files, 0, nullptr, 0, nullptr);
    return opening;
}

LockReport QueryLocks(const std::u16string& path) { return QueryLocks(path, FileCheck::BeforeReport); }

LockReport QueryLocks(const std::u16string& path, FileCheck check) {
    LockReport report;
    report.path = path;
    report.elevated = IsProcessElevated();

    report.message = RegularFileRejection(path, check);
    if (!report.message.empty()) {
        report.exitCode = ExitNotRegularFile;
        return report;
    }

    RestartManagerSession session;
    const ExitCode failed =
        session.openFor(path).Failure(u"the Restart Manager is not available on this system ",
                                      u"the file could not be registered with the Restart Manager ",
                                      report.message);
    if (failed != ExitSuccess) {
        report.exitCode = failed;
        return report;  // a session that was started ends with its owner
    }

    ListBuffer buffer;
    const ListOutcome list = ReadList(session.handle(), buffer, report.truncated);
    if (!list.ok) {
        report.exitCode = ExitFailure;
        report.message = list.message;
        return report;
    }

    report.holders.reserve(list.count);
    if (list.count > 0) {
        ImageBuffer imageBuffer;
        // No process has the identifier 0: such an entry is one the Restart Manager left as the
        // buffer was (after ERROR_MORE_DATA it need not fill every entry), not a holder.
        for (uint32_t i = 0; i < list.count; ++i)
            if (buffer[i].process.processId != 0) report.holders.push_back(ReadHolder(buffer[i], imageBuffer));
    }

    report.ok = true;
    report.exitCode = ExitSuccess;
    report.rebootReasons = list.rebootReasons;
    session.end();
    return report;
}

}  // namespace filelock
