#include "app/state.h"

#include "common/text.h"

namespace vmt {

// The form's fields hold what a request holds, so that either is copied
// into the other whole.
static_assert(sizeof Form::drive_field == sizeof InstallRequest::drive);
static_assert(sizeof Form::dir_field == sizeof InstallRequest::directory);

Form::Form() {
  const InstallRequest defaults;
  bounded_copy(drive_field, defaults.drive, sizeof drive_field);
  bounded_copy(dir_field, defaults.directory, sizeof dir_field);
}

Dialog::Dialog() {
  current_ = this;
}

Dialog::~Dialog() {
  current_ = nullptr;
}

InstallRequest request_for(const char* drive, const char* directory, const TrustedKeys& keys) {
  InstallRequest request;
  bounded_copy(request.drive, drive, sizeof request.drive);
  bounded_copy(request.directory, directory, sizeof request.directory);
  request.trusted_keys = &keys;
  return request;
}

}  // namespace vmt
