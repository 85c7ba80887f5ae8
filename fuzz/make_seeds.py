#!/usr/bin/env python3
"""Writes the seed files of the fuzz targets that decode their input with FuzzedDataProvider
(report_text, shutdown_texts, truncate_message), so that each seed is a record one can read here.

The provider takes strings and the remaining bytes from the front of the input and numbers from
the back (the last byte first, most significant first). The encoder below does the same in
reverse; the field order of each seed must follow the order in which its fuzz target reads.
Run it from anywhere; it rewrites fuzz/corpus/<target>/<seed> and nothing else."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the provider consumes it

    def integral(self, value, lo, hi):
        span = hi - lo
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        raw = value - lo
        for k in reversed(range(width)):
            self.back.append((raw >> (8 * k)) & 0xFF)
        return self

    def boolean(self, value):
        return self.integral(1 if value else 0, 0, 255)

    def u32(self, value):
        return self.integral(value, 0, 2**32 - 1)

    def i32(self, value):
        return self.integral(value, -2**31, 2**31 - 1)

    def u64(self, value):
        return self.integral(value, 0, 2**64 - 1)

    def string(self, text, max_bytes):
        data = text.encode("utf-8", "surrogateescape")
        assert len(data) <= max_bytes, text
        self.front += data.replace(b"\\", b"\\\\")
        if len(data) < max_bytes:
            self.front += b"\\ "  # a backslash before anything else ends the string
        return self

    def rest(self, data):
        self.front += data
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- report_text: clock switches, then the report, then each holder (see ConsumeHolder).
STARTED_2024 = 133541000470000000  # 2024-03-05 08:14:07 UTC


def holder(i, label, name, pid, known, start, exe, exe_known, reused):
    i.string(label, 24).string(name, 32).u32(pid).boolean(known)
    if start == 0:
        i.integral(0, 0, 2)
    elif start < 190000000000000000:
        i.integral(1, 0, 2).integral(start, 1, 190000000000000000)
    else:
        i.integral(2, 0, 2).u64(start)
    return i.string(exe, 48).boolean(exe_known).boolean(reused)


def report(local_fails, system_fails, offset, truncated, elevated, path, count, holders):
    i = Input().boolean(local_fails).boolean(system_fails).integral(offset, -840, 840)
    i.boolean(truncated).boolean(elevated).string(path, 64)
    if count < 7:
        i.integral(count, 0, 7)
    else:
        i.integral(7, 0, 7).integral(count, 7, 4096)
    for h in holders[:min(count, 5)]:
        holder(i, *h)
    return i.bytes()


BUDGET = ("Application", "Budget Editor", 4312, True, STARTED_2024,
          r"C:\Program Files\Budget Editor\editor.exe", True, False)
INDEXER = ("Service", "Search Indexer", 1180, False, 0, "", False, False)
REUSED = ("Console application", "(unnamed)", 77, True, STARTED_2024, "", False, True)
ZERO_TIME = ("Application", "Old", 9, True, 0, "/usr/bin/old", True, False)
FAR = ("Critical system process", "init", 1, True, 0x7FFFFFFFFFFFFFF0, "/sbin/init", True, False)

write("report_text", "worked_example",
      report(False, False, 60, False, False, r"C:\Data\budget.xlsx", 2, [BUDGET, INDEXER]))
write("report_text", "no_holders", report(False, False, 0, False, True, "/tmp/f", 0, []))
write("report_text", "four_holders",
      report(False, False, -300, False, True, "/srv/d.db", 4, [BUDGET, REUSED, ZERO_TIME, INDEXER]))
write("report_text", "truncated_4096",
      report(False, False, 0, True, False, "/var/log/x", 4096, [INDEXER, BUDGET, FAR]))
write("report_text", "time_fails",
      report(True, False, 0, False, False, "f\r\nname", 1, [BUDGET]))

# --- shutdown_texts: code, elevated, mask, then the KillResult; the message is the rest.
def shutdown(code, elevated, mask, ok, exit_code, checked, closed, remaining, message):
    i = Input()
    if code == 350:
        i.integral(0, 0, 3)
    elif code == 351:
        i.integral(1, 0, 3)
    elif code <= 1300:
        i.integral(2, 0, 3).integral(code, 0, 1300)
    else:
        i.integral(3, 0, 3).u32(code)
    i.boolean(elevated)
    if mask <= 3:
        i.boolean(True).integral(mask, 0, 3)
    else:
        i.boolean(False).u32(mask)
    i.boolean(ok).i32(exit_code).boolean(checked)
    for count in (closed, remaining):
        if count <= 3:
            i.boolean(True).integral(count, 0, 3)
        else:
            i.boolean(False).u64(count)
    return i.rest(message.encode("utf-8")).bytes()


write("shutdown_texts", "admin_hint", shutdown(350, False, 1, False, 1, False, 0, 0, "x"))
write("shutdown_texts", "restart_elevated", shutdown(350, True, 3, False, 1, False, 0, 0, ""))
write("shutdown_texts", "closed_some", shutdown(351, False, 0, True, 0, True, 2, 1, ""))
write("shutdown_texts", "none_left", shutdown(351, True, 0, True, 0, True, 0, 0, ""))
write("shutdown_texts", "unchecked", shutdown(5, False, 0, True, 0, False, 7, 7, ""))
write("shutdown_texts", "failed_message",
      shutdown(2**32 - 1, True, 2**32 - 1, False, -1, True, 2**64 - 1, 12345678901,
               "the applications could not be shut down (error 5).\r\n"))

# --- truncate_message: the limit and the switch from the back, the message (UTF-16LE) in front.
def truncate(limit, suppressed, message):
    i = Input().integral(limit, 0, 1100).boolean(suppressed)
    return i.rest(message.encode("utf-16-le", "surrogatepass")).bytes()


write("truncate_message", "within_limit", truncate(256, False, "cannot read the command line"))
write("truncate_message", "cut_in_pair",
      truncate(48, True, "the selection is not an existing regular file: \U0001F600\r\nC:\\x"))
write("truncate_message", "limit_zero", truncate(0, False, "x"))
write("truncate_message", "callers_limit", truncate(1099, True, "y" * 300))
write("truncate_message", "empty", truncate(3, False, ""))
