// Errors of the data-access layer. The message is what clients see: the
// database's own text for database errors, the layer's fixed texts for
// misuse of a component.
#pragma once

#include <cstdint>
#include <string>

#include "shared/ole_error.h"

namespace tillbase::db {

// The OLE codes the layer's errors carry, as a client of the database
// provider would see them.
// A statement or procedure call the database refused (any error the
// database reports while running it).
inline constexpr std::int32_t kDbErrorsInCommand = static_cast<std::int32_t>(0x80040E14u);
// A connection the database would not open (server unreachable, login
// refused).
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
// The layer's own misuse texts carry no code (0): callers see E_UNEXPECTED.
inline constexpr std::int32_t kNoOleCode = 0;

class DbError : public OleError {
 public:
  explicit DbError(const std::string& message, int native_error = 0, std::int32_t code = kNoOleCode)
      : OleError(code, message), native_error_(native_error) {}
  // The database's error number (SQL Server's), 0 for the layer's own errors.
  int native_error() const noexcept { return native_error_; }

 private:
  int native_error_;
};

// An error the database reported for a statement or call: its own text and
// number, with DB_E_ERRORSINCOMMAND.
DbError DatabaseError(const std::string& text, int native_error);
// The database refused to open a connection: its text and number, E_FAIL.
DbError ConnectError(const std::string& text, int native_error);

// The layer's own texts, shared by all components.
DbError ParameterNotFound(const std::string& name);  // "Parameter '%s' not found"
DbError FieldNotFound(const std::string& name);      // "Field '%s' not found"
DbError ListIndexOutOfBounds(int index);             // "List index out of bounds (%d)"
DbError OpenDatasetError();    // "Cannot perform this operation on an open dataset"
DbError ClosedDatasetError();  // "Cannot perform this operation on a closed dataset"
DbError NoCommandTextError();  // "Command text was not set for the command object."
DbError NoResultSetError();    // "CommandText does not return a result set"
DbError NotConnectedError();   // "Operation is not allowed when the object is closed."

}  // namespace tillbase::db
