// The one move-only owner of a system resource (a handle, a descriptor, a toolkit object); a traits
// type says which value is none and how the resource is given back.
#pragma once

#include <type_traits>
#include <utility>

namespace platform {

// `Traits` has `Value`, a static `Invalid()` (what an owner of nothing holds) and `Free(value)`,
// static or a member: traits with members (the toolkit's table of functions) travel with the
// owner. A static `IsValid(value)`, where more values than `Invalid()` mean none, is optional.
template <typename Traits>
class UniqueResource : private Traits {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value, Traits traits = Traits()) : Traits(std::move(traits)), value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : Traits(other.traits()), value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset();
            traits() = other.traits();
            value_ = other.release();
        }
        return *this;
    }
    ~UniqueResource() { reset(); }

    Value get() const { return value_; }
    bool valid() const { return IsValid(value_); }
    explicit operator bool() const { return valid(); }
    // Gives the resource up without freeing it; the owner then holds none.
    Value release() {
        const Value value = value_;
        value_ = Traits::Invalid();
        return value;
    }
    // Frees what the owner holds, if anything, and takes `value` in its place.
    void reset(Value value = Traits::Invalid()) {
        if (valid()) traits().Free(value_);
        value_ = value;
    }

private:
    template <typename T, typename = void>
    struct HasIsValid : std::false_type {};
    template <typename T>
    struct HasIsValid<T, std::void_t<decltype(T::IsValid(std::declval<typename T::Value>()))>> : std::true_type {};

    static bool IsValid(Value value) {
        if constexpr (HasIsValid<Traits>::value)
            return Traits::IsValid(value);
        else
            return value != Traits::Invalid();
    }
    Traits& traits() { return *this; }

    Value value_ = Traits::Invalid();
};

}  // namespace platform
