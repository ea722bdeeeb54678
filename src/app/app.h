// The installation dialog: start-up, the form and the handlers of its items.
// The handlers take no arguments and talk through the shared state.
#pragma once

#include "common/expected.h"
#include "dos/directory.h"
#include "screen/screen.h"

namespace vmt {

// How the program ends when the wait for a key cannot go on: by the signal
// that came, or with the status for the end of the keyboard input.
[[noreturn]] void end_program(scr::Ending how);

// Once the terminal is given back: the outcome of the installation that
// ran, if one did, in one line on the normal screen, so that it stays in
// the shell's scrollback. Only the first call writes it.
void tell_outcome();

// The installer must be started in the directory that holds its own file.
// Where it is not, the lines of the old installer are on standard output,
// one line on standard error says what to do here, and the program ends
// with status 1.
void startup_check();
// VMTARQ.EXE as the start-up check opened it, until an installation takes
// it over (InstallRequest::distribution).
dos::OpenFile* checked_distribution();
// The start directory's entries as the start-up check read them
// (InstallRequest::start_names).
const dos::Listing* checked_start_names();
// Where the terminal cannot show the form, the one line that says why goes
// to standard error and the program ends with status 1.
void setup_screen();
void paint_static_form();
void form_loop();

void edit_field();
void help_screen();
void cancel_screen();
void install_procedure();

}  // namespace vmt
