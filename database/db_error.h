#pragma once
// The failures of the access interface itself. The engine's own errors (pdx::sql::SqlError)
// pass through untouched; both are pdx::Error, so a caller catches that and shows message().
#include <string>

#include "engine/error.h"

namespace pdx::db {

// Its message is already the whole sentence a user reads.
class DbError : public pdx::Error {
public:
    using pdx::Error::Error;
};

}  // namespace pdx::db
