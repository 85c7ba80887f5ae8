// Linux: what the last scan read of its holders, and the table of process handles.
#include "platform/linux/rm/process_handles.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/linux/rm/stand_in_state.h"

namespace platform::linux_layer {
namespace {

// A handle is -(2 + (generation << SlotBits | slot)): below -1, so that no descriptor number,
// NullHandle or the current-process pseudo handle is one, and a closed handle stays closed after
// its slot has been taken again (until the generation wraps, which on a 64-bit Handle it never does).
constexpr unsigned SlotBits = 20;
constexpr uint64_t SlotMask = (uint64_t{1} << SlotBits) - 1;
constexpr unsigned GenerationBits = sizeof(Handle) * 8 - 2 - SlotBits;
constexpr uint64_t GenerationMask = (uint64_t{1} << GenerationBits) - 1;

ProcessHandles& Table() { return State().handles; }

Handle HandleOf(uint32_t slot, uint64_t generation) {
    return -static_cast<Handle>(((generation & GenerationMask) << SlotBits | slot) + 2);
}

// The open entry of `handle`; null for any other value. Called with the table's lock held.
ProcessHandles::Entry* EntryOf(Handle handle) {
    if (!IsProcessHandle(handle)) return nullptr;
    const uint64_t value = static_cast<uint64_t>(-(handle + 2));
    const size_t slot = static_cast<size_t>(value & SlotMask);
    ProcessHandles& table = Table();
    if (slot >= table.entries.size()) return nullptr;
    ProcessHandles::Entry& entry = table.entries[slot];
    return entry.open && (entry.generation & GenerationMask) == value >> SlotBits ? &entry : nullptr;
}

// A free entry, made open; its handle in `handle`. NullHandle where the table is full.
ProcessHandles::Entry* NewEntry(Handle& handle) {
    ProcessHandles& table = Table();
    uint32_t slot = 0;
    if (!table.free.empty()) {
        slot = table.free.back();
        table.free.pop_back();
    } else {
        if (table.entries.size() > SlotMask) return nullptr;
        slot = static_cast<uint32_t>(table.entries.size());
        table.entries.emplace_back();
    }
    ProcessHandles::Entry& entry = table.entries[slot];
    entry.open = true;
    handle = HandleOf(slot, entry.generation);
    return &entry;
}

}  // namespace

void RememberDetails(std::vector<Holder>& holders) {
    auto scan = std::make_shared<RecordedScan>();
    size_t detailed = 0;
    for (const Holder& h : holders) detailed += h.detailed;
    scan->pids.reserve(detailed);
    scan->details.reserve(detailed);
    // The holders come by ascending pid; the record of each pid is the first one.
    for (Holder& h : holders) {
        if (!h.detailed || (!scan->pids.empty() && scan->pids.back() >= h.pid)) continue;
        scan->pids.push_back(h.pid);
        scan->details.push_back({{h.startTime, h.kernelTime, h.userTime}, std::move(h.image), h.imageKnown});
    }
    std::shared_ptr<const RecordedScan> kept = std::move(scan);
    const std::lock_guard<std::mutex> lock(Table().mutex);
    Table().last.swap(kept);
    // What the scan before kept is freed once no open handle refers to it (out of the lock).
}

bool IsProcessHandle(Handle handle) { return handle < InvalidHandleValue; }

Handle OpenRecordedProcess(uint32_t pid) {
    const std::lock_guard<std::mutex> lock(Table().mutex);
    const std::shared_ptr<const RecordedScan>& last = Table().last;
    if (!last) return NullHandle;
    const auto it = std::lower_bound(last->pids.begin(), last->pids.end(), pid);
    if (it == last->pids.end() || *it != pid) return NullHandle;
    Handle handle = NullHandle;
    ProcessHandles::Entry* entry = NewEntry(handle);
    if (entry == nullptr) return NullHandle;
    entry->scan = last;
    entry->record = static_cast<uint32_t>(it - last->pids.begin());
    return handle;
}

Handle OpenProvenProcess(UniqueFd process) {
    if (!process.valid()) return NullHandle;
    const std::lock_guard<std::mutex> lock(Table().mutex);
    Handle handle = NullHandle;
    ProcessHandles::Entry* entry = NewEntry(handle);
    if (entry == nullptr) return NullHandle;
    entry->descriptor = std::move(process);
    return handle;
}

bool ViewProcess(Handle handle, ProcessView& out) {
    const std::lock_guard<std::mutex> lock(Table().mutex);
    const ProcessHandles::Entry* entry = EntryOf(handle);
    if (entry == nullptr) return false;
    out.details = entry->scan ? &entry->scan->details[entry->record] : nullptr;
    out.descriptor = entry->descriptor.get();
    return true;
}

bool CloseProcessHandle(Handle handle) {
    std::shared_ptr<const RecordedScan> scan;
    UniqueFd descriptor;
    {
        const std::lock_guard<std::mutex> lock(Table().mutex);
        ProcessHandles::Entry* entry = EntryOf(handle);
        if (entry == nullptr) return false;
        scan.swap(entry->scan);
        descriptor = std::move(entry->descriptor);
        entry->open = false;
        ++entry->generation;
        Table().free.push_back(static_cast<uint32_t>(entry - Table().entries.data()));
    }
    // Freed out of the lock: a proven process's descriptor, and a scan no handle refers to any more.
    return true;
}

}  // namespace platform::linux_layer
