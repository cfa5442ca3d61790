/*
 * Builds the layer's DbError values. DatabaseError and ConnectError carry the database's text and
 * native number with the command-error or E_FAIL code. Every other function carries a fixed text
 * with native number 0 and no OLE code.
 */
#include "db/errors.h"

namespace tillbase::db {

DbError DatabaseError(const std::string& text, int native_error) {
  return DbError(text, native_error, kDbErrorsInCommand);
}

DbError ConnectError(const std::string& text, int native_error) {
  return DbError(text, native_error, kEFail);
}

DbError ParameterNotFound(const std::string& name) {
  return DbError("Parameter '" + name + "' not found");
}

DbError FieldNotFound(const std::string& name) { return DbError("Field '" + name + "' not found"); }

// The index appears in decimal inside the message text.
DbError ListIndexOutOfBounds(int index) {
  return DbError("List index out of bounds (" + std::to_string(index) + ")");
}

DbError OpenDatasetError() { return DbError("Cannot perform this operation on an open dataset"); }

DbError ClosedDatasetError() {
  return DbError("Cannot perform this operation on a closed dataset");
}

DbError NoCommandTextError() { return DbError("Command text was not set for the command object."); }

DbError NoResultSetError() { return DbError("CommandText does not return a result set"); }

DbError NotConnectedError() {
  return DbError("Operation is not allowed when the object is closed.");
}

}  // namespace tillbase::db
