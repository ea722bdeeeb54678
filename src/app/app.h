// The installation dialog: start-up, the form and the handlers of its items.
// The handlers take no arguments and talk through the shared state.
#pragma once

namespace vmt {

void startup_check();
void setup_screen();
void paint_static_form();
void form_loop();

void edit_field();
void help_screen();
void cancel_screen();
void install_procedure();

}  // namespace vmt
