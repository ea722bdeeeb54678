// The outcomes of the DOS layer's file operations.
#pragma once

namespace dos {

enum class Error {
  none,
  drive_unavailable,  // the drive letter is not mapped, or its directory is missing
  invalid_name,       // a name that DOS would not accept, or ".." above the root
  not_found,          // a directory of the path does not exist
  cannot_create,      // the directory could not be created
  io,                 // any other failure of the host file system
  no_space,           // the file system or the writer's limits are full
  busy,               // another installation holds the directory
  exists,             // the name was taken meanwhile, and is kept
  interrupted,        // the caller asked to stop the wait
};

// A short English text for logs and test output.
const char* describe(Error error);

// The error that a failed write, fsync or close with this errno stands for.
Error error_from_errno(int err);

}  // namespace dos
