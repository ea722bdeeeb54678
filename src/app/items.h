// The five items of the form in their order, and the moves of the focus
// between them. Every part of the form that paints an item, dispatches to
// it or moves the focus takes it from here.
#pragma once

#include <array>
#include <cstdint>

#include "app/app.h"
#include "app/state.h"

namespace vmt {

struct FormItem {
  std::int16_t row;            // its row of main_win, which names it in focus_row
  char* (*field)(Form& form);  // a field's text in the form, null for a button
  std::int16_t width;          // a field's width
  const char* label;           // a button's label, null for a field
  void (*press)();             // a button's handler
};

inline constexpr std::array<FormItem, 5> form_items{{
    {kDriveRow, [](Form& form) -> char* { return form.drive_field; }, 1, nullptr, nullptr},
    {kDirRow, [](Form& form) -> char* { return form.dir_field; }, 8, nullptr, nullptr},
    {kHelpRow, nullptr, 0, "  Help   ", help_screen},
    {kCancelRow, nullptr, 0, " Cancel  ", cancel_screen},
    {kInstallRow, nullptr, 0, " Install ", install_procedure},
}};

// The item on `row`, or null for a row that holds none.
const FormItem* item_at(std::int16_t row);

// The row of the item after `row`, from the last one back to the first.
std::int16_t next_item(std::int16_t row);
// The row of the item before `row`; the first item has none and keeps it.
std::int16_t previous_item(std::int16_t row);

// Moves the focus as Down and Up do on every item; other keys leave it.
void follow_arrow(int key);

// Whether the key is Enter, as unctrl names it.
bool is_enter(int key);

// Whether a field takes the key as a character: exactly the blank to the
// tilde, whatever the locale. The editor and the command line's values for
// the fields both go by it.
bool field_char(int key);

// Ends the form: the dialog window released, the screen library shut down
// (which releases main_win), the terminal cleared, the loop told to stop.
void leave_form();

}  // namespace vmt
