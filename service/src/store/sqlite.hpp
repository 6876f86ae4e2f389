#pragma once
// Where the database error and the SQLite layer are declared (kept for existing includes).
#include "store/metadata/error.hpp"
#include "store/metadata/sqlite/connection.hpp"
