// Failures of the decoder library as Python's own exceptions.
#pragma once

#include <quen/status.h>

namespace quen::python {

// Raises the exception that matches a failed status: ValueError for a usage
// error, FileExistsError for an output that may not be replaced, and for a
// failed system call the OSError subclass of its errno (FileNotFoundError,
// PermissionError, ...) with errno and filename set. The GIL must be held.
[[noreturn]] void raise_status(const Status& status);

}  // namespace quen::python
