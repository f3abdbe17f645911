#pragma once
// The engine's own errors as the SQL layer reports them: a Japanese sentence saying what kind
// of fault it is, then the detail the engine gave (the file, the field, the value, the key).
#include <exception>
#include <string>

#include "engine/error.h"

namespace pdx::sql {

// Error::message() for the project's errors; anything else (std::bad_alloc, a library's own
// exception) is an internal error, its what() quoted.
std::string engineMessage(const std::exception& e);

// Runs engine work, turning its errors into SqlError with the SQL layer's wording.
template <class F>
auto engineCall(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const SqlError&) {
        throw;
    } catch (const std::exception& e) {
        throw SqlError(engineMessage(e));
    }
}

}  // namespace pdx::sql
