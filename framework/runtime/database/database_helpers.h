#pragma once
// The SQLite layer's C helpers, exported by libValdrinPayloads beside its
// entry. Dates travel as seconds since 1970 (a double); "no date" is NaN.

#include <sqlite3.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens the file at `path`: read-only, or read-write creating it. Both use
// SQLite's serialized (full mutex) mode. The path must not be a symbolic link
// and the file must be a regular file owned by the effective user (root for
// the library and the plugins that read it); a read-write opening creates a
// missing file with mode 0600 from the start. Logs "Error opening DB: %d" and
// returns NULL on failure.
sqlite3* openDatabase(const char* path, bool readOnly);

// Sets the file's mode to 0600 unless it is exactly that already. The file is
// opened without following a link and changed through its descriptor; each
// failure is logged and gives false.
bool setDatabasePermissions(const char* path);

// True when SQLite reports the named database of the connection read-only.
bool databaseIsReadOnly(sqlite3* db, const char* name);

// Index 0 binds nothing and gives true. Otherwise binds the text (SQLite
// keeps its own copy, so the caller's text may go away before the step), or
// NULL for a null text; true when the bind succeeded.
bool bindStringOrNULL(sqlite3_stmt* statement, int index, const char* text);

// The column's text, valid until the next step; NULL for a NULL column.
const char* getStringFromStatement(sqlite3_stmt* statement, int column);
// The same, with "" for a NULL column.
const char* getNonnullStringFromStatement(sqlite3_stmt* statement, int column);
// The text column read as "yyyy-MM-dd HH:mm:ss" in UTC; NaN when NULL or when
// it does not parse.
double getDateFromStatement(sqlite3_stmt* statement, int column);
// The 64-bit integer column as seconds since 1970.
double getDateFromStatementInteger(sqlite3_stmt* statement, int column);
int64_t getNumberFromStatement(sqlite3_stmt* statement, int column);
// The same 64 bits, unsigned.
uint64_t getUnsignedLongLongNumberFromStatement(sqlite3_stmt* statement, int column);

// Seconds since 1970 as seconds since 2001-01-01 UTC; NaN (with a log line)
// when no date can be formed.
double convertUnixTimestampToReferenceDateTimestamp(int64_t seconds);
// The date cut to whole seconds (toward zero).
double getRoundedTimeStampFromDate(double secondsSince1970);

// -1 for a null path or one that cannot be examined; a folder's contents
// summed (links are not followed), or a file's size in bytes.
int64_t calculateTotalPathSize(const char* path);

#ifdef __cplusplus
}
#endif
