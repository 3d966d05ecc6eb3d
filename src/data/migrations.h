// The schema of the library database as an ordered list of migrations.
//
// The list is part of the file format: a file at user version k has had
// migrations 1..k, and the pending ones of a start run in one transaction.
// Never edit a migration that has shipped; append a new one.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace cartolan {

namespace sqlite {
class Connection;
}

// One migration: its statements, run in order. An empty list is a step that
// changes nothing but the version.
struct Migration {
  std::vector<std::string> statements;
};

// The version a file has after every migration of this build.
inline constexpr int kSchemaVersion = 37;

// The migrations of this build; migration k is element k - 1.
const std::vector<Migration>& migrations();

// Brings a file at storedVersion to version list.size(): nothing when it is
// there already; otherwise every migration after storedVersion, and the new
// user version, inside one transaction that is rolled back (leaving the file
// as it was) when any statement fails, the error passed on. A storedVersion
// above list.size() throws UserError "Database is version <n>, newer than
// this build (<list.size()>)" and runs nothing. The connection must not be
// inside a transaction.
void applyMigrations(sqlite::Connection& connection, int storedVersion,
                     std::span<const Migration> list = migrations());

// Throws the UserError above when storedVersion is newer than the list.
void refuseNewerVersion(int storedVersion, int newestVersion = kSchemaVersion);

}  // namespace cartolan
