#pragma once

#include <cstdint>
#include <limits>

/** Orders the values a host writes against the loads that land after them. Every host write
    and every state handed to a module takes a stamp from one process-wide clock; a parameter's
    value object keeps the stamp of the last write that older loads must leave alone, and a load
    skips every value object whose stamp is not older than its own. So a value the host wrote
    after it handed in a state wins over that state however late the load lands, and remembered
    settings never replace what the host wrote or set. */
namespace LoadStamp
{
using Value = std::uint64_t;

/** The stamp of a value that no host has written or set. */
constexpr Value unstamped = 0;

/** The stamp of settings loads: older than every host write and every state. */
constexpr Value settings = 1;

/** The stamp of a thread that applies no load: it skips nothing. */
constexpr Value none = std::numeric_limits<Value>::max();

/** A stamp later than every one handed out before. Any thread; lock-free. */
[[nodiscard]] Value next() noexcept;

/** The stamp of the load the calling thread is applying, or `none`. */
[[nodiscard]] Value current() noexcept;

/** Makes a stamp the calling thread's for as long as it lives (scopes nest). */
class Scope
{
public:
    explicit Scope (Value stamp) noexcept;
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

private:
    Value previous;
};
} // namespace LoadStamp
