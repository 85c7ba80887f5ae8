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
    size_t detailed = 0, bytes = 0;
    for (const Holder& h : holders) {
        detailed += h.detailed;
        bytes += h.detailed ? h.image.size() : 0;
    }
    scan->pids.reserve(detailed);
    scan->times.reserve(detailed);
    scan->imageEnds.reserve(detailed);
    scan->imageKnown.reserve(detailed);
    scan->images.reserve(bytes);
    // The holders come by ascending pid; the record of each pid is the first one.
    for (Holder& h : holders) {
        if (!h.detailed || (!scan->pids.empty() && scan->pids.back() >= h.pid)) continue;
        scan->pids.push_back(h.pid);
        scan->times.push_back({h.startTime, h.kernelTime, h.userTime});
        scan->images += h.image;
        scan->imageEnds.push_back(static_cast<uint32_t>(scan->images.size()));
        scan->imageKnown.push_back(h.imageKnown);
        std::string().swap(h.image);  // no one reads it there any more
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

Handle OpenProvenProcess(ProcessRef process) {
    if (!process.valid()) return NullHandle;
    const std::lock_guard<std::mutex> lock(Table().mutex);
    Handle handle = NullHandle;
    ProcessHandles::Entry* entry = NewEntry(handle);
    if (entry == nullptr) return NullHandle;
    entry->process = std::move(process);
    return handle;
}

bool ViewProcess(Handle handle, ProcessView& out) {
    const std::lock_guard<std::mutex> lock(Table().mutex);
    const ProcessHandles::Entry* entry = EntryOf(handle);
    if (entry == nullptr) return false;
    out.recorded = entry->scan != nullptr;
    if (out.recorded) {
        const RecordedScan& scan = *entry->scan;
        const size_t i = entry->record;
        const size_t start = i == 0 ? 0 : scan.imageEnds[i - 1];
        out.details = {scan.times[i], std::string_view(scan.images).substr(start, scan.imageEnds[i] - start),
                       scan.imageKnown[i]};
    }
    out.process = ProcessRef::Borrowing(entry->process);
    return true;
}

bool ForgetProcessHandle(Handle handle) {
    std::shared_ptr<const RecordedScan> scan;
    ProcessRef process;
    {
        const std::lock_guard<std::mutex> lock(Table().mutex);
        ProcessHandles::Entry* entry = EntryOf(handle);
        if (entry == nullptr) return false;
        scan.swap(entry->scan);
        process = std::move(entry->process);
        entry->open = false;
        ++entry->generation;
        Table().free.push_back(static_cast<uint32_t>(entry - Table().entries.data()));
    }
    // Freed out of the lock: a proven process's descriptor, and a scan no handle refers to any more.
    return true;
}

}  // namespace platform::linux_layer
