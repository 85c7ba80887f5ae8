/*
 * Answers whether the process token is elevated by opening it and reading one flag; a failure at
 * either step counts as not elevated.
 */
#include "app/elevation.h"

#include <cstdint>

#include "platform/handles.h"
#include "platform/process.h"

bool IsProcessElevated() {
    platform::Handle raw = platform::NullHandle;
    if (!platform::OpenProcessToken(platform::GetCurrentProcess(), platform::TokenQuery, &raw))
        return false;
    // Owns the handle from here and closes it on return.
    const platform::UniqueHandle token(raw);
    uint32_t tokenIsElevated = 0;  // TOKEN_ELEVATION
    uint32_t returned = 0;
    const bool read = platform::GetTokenInformation(token.get(), platform::TokenElevationClass,
                                                    &tokenIsElevated, 4, &returned);
    return read && tokenIsElevated != 0;
}
