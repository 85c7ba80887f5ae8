// Linux: the control's conversation with its window process, over a Unix stream socket.
#include "platform/linux/ui/window_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

// Far above any report the control shows (the report lists three holders), and small enough that
// a peer's length cannot make the other side allocate without bound.
constexpr uint32_t RequestLimit = 16u << 20;
// One message byte, four value bytes and one flag byte, as SendEvent writes them. Events carry no
// length, so both ends must agree on this number.
constexpr size_t EventSize = 6;

// Lowest byte first whatever the machine's own order: 1000 goes out as E8 03 00 00. Reader::U32
// undoes exactly this.
void PutU32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

void PutString(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// The leading byte keeps an absent text apart from an empty one: absent is a single 0, empty is a
// 1 and then four zero length bytes.
void PutOptional(std::string& out, const std::optional<std::string>& text) {
    out.push_back(text ? '\1' : '\0');
    if (text) PutString(out, *text);
}

// Reads the bytes front to back, each call false once too few are left. `at_` never passes the
// size, so the subtractions below cannot wrap around. It keeps a reference: the string must
// outlive the Reader. A failed read may already have moved on, so callers stop at the first false.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool U8(uint8_t& value) {
        if (at_ >= bytes_.size()) return false;
        value = static_cast<uint8_t>(bytes_[at_++]);
        return true;
    }
    bool U32(uint32_t& value) {
        if (bytes_.size() - at_ < 4) return false;
        value = 0;
        // The inner cast to uint8_t matters where char is signed: E8 would otherwise widen to
        // FFFFFFE8 and spoil the higher bytes.
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[at_++])) << (8 * i);
        return true;
    }
    bool String(std::string& text) {
        uint32_t size = 0;
        // The length is compared with what is left before anything is copied, so a length of
        // FFFFFFFF simply fails.
        if (!U32(size) || bytes_.size() - at_ < size) return false;
        text.assign(bytes_, at_, size);
        at_ += size;
        return true;
    }
    bool Optional(std::optional<std::string>& text) {
        uint8_t present = 0;
        if (!U8(present) || present > 1) return false;
        // `text` is left untouched here; it ends up absent because Decode passes the fields of a
        // fresh request.
        if (present == 0) return true;
        text.emplace();
        return String(*text);
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

// Waits until `fd` is ready for `events`; false once `wakeFd` (where not -1) is readable first, or
// the wait fails.
bool ReadyUnlessWoken(int fd, short events, int wakeFd) {
    // With no wake descriptor there is nothing to watch for, and the blocking recv or send does
    // the waiting.
    if (wakeFd < 0) return true;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // The wake descriptor wins when both are ready, and its hang-up or error counts as a wake too.
    // A hang-up on `fd` gives true, so that the recv or send that follows finds it out.
    return RetryAfterSignal([&] { return ::poll(fds, 2, -1); }) > 0 && fds[1].revents == 0;
}

bool ReadExactly(int fd, char* data, size_t size, int wakeFd = -1) {
    size_t done = 0;
    // Being ready does not promise that the whole call goes through at once; without MSG_DONTWAIT
    // it could block where the wake descriptor is not watched.
    const int flags = wakeFd < 0 ? 0 : MSG_DONTWAIT;
    while (done < size) {
        if (!ReadyUnlessWoken(fd, POLLIN, wakeFd)) return false;
        const ssize_t n = RetryAfterSignal([&] { return ::recv(fd, data + done, size - done, flags); });
        if (n < 0 && wakeFd >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // 0 means that the peer closed its end, which is a failure even after part of the data has
        // come.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const std::string& bytes, int wakeFd = -1) {
    size_t done = 0;
    // MSG_NOSIGNAL makes a send to a peer that has gone fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    const int flags = MSG_NOSIGNAL | (wakeFd < 0 ? 0 : MSG_DONTWAIT);
    while (done < bytes.size()) {
        if (!ReadyUnlessWoken(fd, POLLOUT, wakeFd)) return false;
        const ssize_t n = RetryAfterSignal([&] { return ::send(fd, bytes.data() + done, bytes.size() - done, flags); });
        if (n < 0 && wakeFd >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new Message value must be added to this list too, or ReceiveEvent turns it away.
bool IsMessage(uint8_t byte) {
    for (Message m : {Message::Ready, Message::Unavailable, Message::Pressed, Message::Closed, Message::EnableButton,
                      Message::Close, Message::KeepOpen})
        if (byte == static_cast<uint8_t>(m)) return true;
    return false;
}

}  // namespace

// The fields carry no tags: their order is the format, and Decode must read them in the same one.
std::string Encode(const WindowRequest& request) {
    std::string out;
    out.push_back(static_cast<char>(request.kind));
    PutString(out, request.title);
    PutOptional(out, request.instruction);
    PutOptional(out, request.content);
    PutOptional(out, request.footer);
    PutString(out, request.icon);
    out.push_back(request.cancellable ? '\1' : '\0');
    PutU32(out, static_cast<uint32_t>(request.buttons.size()));
    for (const WindowButton& button : request.buttons) {
        PutU32(out, static_cast<uint32_t>(button.id));
        PutString(out, button.text);
        out.push_back(button.enabled ? '\1' : '\0');
        out.push_back(button.destructive ? '\1' : '\0');
    }
    PutU32(out, static_cast<uint32_t>(request.defaultButton));
    return out;
}

std::optional<WindowRequest> Decode(const std::string& bytes) {
    Reader in(bytes);
    WindowRequest request;
    uint8_t kind = 0, flag = 0;
    uint32_t count = 0, value = 0;
    if (!in.U8(kind) || kind < 1 || kind > 3) return std::nullopt;
    request.kind = static_cast<WindowRequest::Kind>(kind);
    if (!in.String(request.title) || !in.Optional(request.instruction) || !in.Optional(request.content) ||
        !in.Optional(request.footer) || !in.String(request.icon) || !in.U8(flag) || flag > 1 || !in.U32(count))
        return std::nullopt;
    request.cancellable = flag == 1;
    // `count` needs no limit of its own: a button takes at least 10 bytes (id 4, text length 4,
    // two flags), so a false count soon runs out of bytes and fails.
    for (uint32_t i = 0; i < count; ++i) {
        WindowButton button;
        uint8_t destructive = 0;
        if (!in.U32(value) || !in.String(button.text) || !in.U8(flag) || flag > 1 || !in.U8(destructive) ||
            destructive > 1)
            return std::nullopt;
        button.id = static_cast<int32_t>(value);
        button.enabled = flag == 1;
        button.destructive = destructive == 1;
        request.buttons.push_back(std::move(button));
    }
    if (!in.U32(value) || !in.AtEnd()) return std::nullopt;
    request.defaultButton = static_cast<int32_t>(value);
    return request;
}

bool SendRequest(int fd, const WindowRequest& request, int wakeFd) {
    const std::string body = Encode(request);
    // Refused before a byte is sent, by the same limit that ReceiveRequest applies.
    if (body.size() > RequestLimit) return false;
    std::string framed;
    PutU32(framed, static_cast<uint32_t>(body.size()));
    return SendAll(fd, framed + body, wakeFd);
}

std::optional<WindowRequest> ReceiveRequest(int fd) {
    char head[4];
    if (!ReadExactly(fd, head, sizeof head)) return std::nullopt;
    uint32_t size = 0;
    // The temporary string lives until the end of this statement, long enough for the Reader that
    // refers to it.
    Reader(std::string(head, sizeof head)).U32(size);
    if (size > RequestLimit) return std::nullopt;
    std::string body(size, '\0');
    // A size of 0 reads nothing and succeeds; Decode then refuses the empty body.
    if (!ReadExactly(fd, &body[0], size)) return std::nullopt;
    return Decode(body);
}

bool SendEvent(int fd, const Event& event) {
    std::string bytes;
    bytes.push_back(static_cast<char>(event.message));
    PutU32(bytes, static_cast<uint32_t>(event.value));
    bytes.push_back(event.enabled ? '\1' : '\0');
    return SendAll(fd, bytes);
}

// A wake, a closed peer and a malformed event all give nothing. Bytes read before a wake are not
// kept, so a later call would start in the middle of that event.
std::optional<Event> ReceiveEvent(int fd, int wakeFd) {
    char bytes[EventSize];
    if (!ReadExactly(fd, bytes, sizeof bytes, wakeFd)) return std::nullopt;
    const std::string raw(bytes, sizeof bytes);
    Reader in(raw);
    uint8_t message = 0, enabled = 0;
    uint32_t value = 0;
    if (!in.U8(message) || !IsMessage(message) || !in.U32(value) || !in.U8(enabled) || enabled > 1)
        return std::nullopt;
    return Event{static_cast<Message>(message), static_cast<int32_t>(value), enabled == 1};
}

}  // namespace platform::linux_layer
