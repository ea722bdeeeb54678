// Start-up check, screen set-up and the static part of the form.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/items.h"
#include "app/state.h"
#include "common/cp437.h"
#include "common/program_name.h"
#include "common/text.h"
#include "dos/directory.h"
#include "install/payload.h"

namespace vmt {

namespace {

using cp437::dos;

constexpr auto kTitleTop = dos(u8"┌───────────────────────┐");
constexpr auto kTitleName = dos(u8"│     Velmontarquin     │");
constexpr auto kTitleGap = dos(u8"│                       │");
constexpr auto kTitleRelease = dos(u8"│      Release 1.0      │");
constexpr auto kTitleBottom = dos(u8"└───────────────────────┘");
constexpr auto kShadowSide = dos(u8"▄");
constexpr auto kShadowBelow = dos(u8"▀▀▀▀▀▀▀▀▀");
constexpr auto kRule =
    dos(u8"─────────────────────────────────────────────────────────────────────────────");

constexpr char kNotice[] =
    "Copyright (c) 1991 Velmontarquin Software Ltd., 17 Tannery Row, Oakhurst";
static_assert(sizeof kNotice - 1 == 72);
static_assert(kRule.size == 77);

constexpr char kDrivePrompt[] = "Enter your hard drive number (default C) .........";
constexpr char kDirPrompt[] = "Enter your directory name (default VELMON) .......";
static_assert(sizeof kDrivePrompt - 1 == 50 && sizeof kDirPrompt - 1 == 50);

// Why the terminal cannot show the form, in one line.
void screen_failure(char* reason, std::size_t size) {
  // TERM as it may be shown: printable ASCII only, and not too long.
  char term[32];
  const char* term_env = std::getenv("TERM");
  shown_text(term, sizeof term, term_env != nullptr ? term_env : "", Shown::replaced);
  int rows = 0, cols = 0;
  scr::start_size(&rows, &cols);
  switch (scr::start_error()) {
    case scr::StartError::unknown_terminal:
      if (std::getenv("TERM") == nullptr) {
        std::snprintf(reason, size, "Velmontarquin needs a terminal: TERM is not set");
      } else {
        std::snprintf(
            reason, size,
            "Velmontarquin needs a terminal: TERM=%s is not a terminal type this machine knows",
            term);
      }
      break;
    case scr::StartError::cannot_place_cursor:
      std::snprintf(reason, size, "Velmontarquin needs a terminal: TERM=%s cannot place the cursor",
                    term);
      break;
    case scr::StartError::too_small:
      // The one line fits in 80 columns, even with five-digit sizes.
      std::snprintf(reason, size,
                    "Velmontarquin needs a terminal of at least %dx%d: enlarge this one (%dx%d)",
                    scr::kScreenCols, scr::kMinLines, cols, rows);
      break;
    default: {
      // Which of the two is not, so that the one redirected can be found.
      const bool in = isatty(STDIN_FILENO) != 0;
      const bool out = isatty(STDOUT_FILENO) != 0;
      const char* which = !in && !out ? "standard input and standard output are not a terminal"
                          : !in       ? "standard input is not a terminal"
                          : !out      ? "standard output is not a terminal"
                                      : "the terminal's size cannot be read";
      std::snprintf(reason, size, "Velmontarquin needs a terminal: %s", which);
      break;
    }
  }
}

}  // namespace

namespace {

// The file the check found, kept open for the installation to read, and
// the start directory's names as the check read them.
dos::OpenFile checked_file;
dos::Listing checked_names;

}  // namespace

dos::OpenFile* checked_distribution() {
  return &checked_file;
}

const dos::Listing* checked_start_names() {
  return &checked_names;
}

void startup_check() {
  // The same lookup as the installation's, so that both read one file; only
  // a regular file counts, and a FIFO of that name cannot block the check.
  const dos::Directory start = dos::Directory::current();
  checked_names = start.entries();
  checked_file = start.open(kDistributionFile, dos::Links::in_current_dir, dos::Access::normal,
                            &checked_names);
  if (checked_file.fd) return;
  std::puts("In order to run the installation procedure you must change your");
  std::puts("current drive to the diskette drive. Example A:");
  std::puts("When you see the prompt A> type VMTARQ");
  std::puts("Installation is canceled.");
  // The lines above speak of diskettes; this one says what to do here.
  std::fflush(stdout);
  std::string where = "the current directory";
  if (char* cwd = getcwd(nullptr, 0)) {
    where = shown_path(cwd);
    std::free(cwd);
  }
  std::fprintf(stderr, "%s: there is no %s in %s: start %s in the directory that holds %s\n",
               program_name(), kDistributionFile, where.c_str(), program_name(), kDistributionFile);
  std::exit(kExitNotStarted);
}

void setup_screen() {
  Form& form = dialog().form;
  scr::set_ending(end_program);
  if (scr::initscr() == nullptr) {
    char reason[128];
    screen_failure(reason, sizeof reason);
    // This line is the whole message, as wide as the terminal that lacks.
    std::fprintf(stderr, "%s\n", reason);
    std::exit(kExitNotStarted);
  }
  form.main_win = scr::newwin(25, 80, 0, 0);
  scr::stdscr = form.main_win;
  form.dialog_win = scr::newwin(14, 80, 9, 0);
  scr::wattrset(form.main_win, kAttrRedOnGrey);
  scr::wattrset(form.dialog_win, kAttrRedOnGrey);
  scr::werase(form.main_win);
  scr::werase(form.dialog_win);
  scr::keypad(form.main_win, true);
}

void paint_static_form() {
  const Form& form = dialog().form;
  scr::mvwaddstr(form.main_win, 1, 1, kTitleTop.c_str());
  scr::mvwaddstr(form.main_win, 2, 1, kTitleName.c_str());
  scr::mvwaddstr(form.main_win, 3, 1, kTitleGap.c_str());
  scr::mvwaddstr(form.main_win, 4, 1, kTitleRelease.c_str());
  scr::mvwaddstr(form.main_win, 5, 1, kTitleBottom.c_str());

  scr::wattrset(form.main_win, kAttrDarkGreyOnGrey);
  // Each button casts a shadow to its right and below.
  for (const FormItem& item : form_items) {
    if (item.label == nullptr) continue;
    scr::mvwaddstr(form.main_win, item.row, 61, kShadowSide.c_str());
    scr::mvwaddstr(form.main_win, item.row + 1, 53, kShadowBelow.c_str());
  }

  scr::wattrset(form.main_win, kAttrWhiteOnGrey);
  scr::mvwaddstr(form.main_win, 7, 1, kNotice);
  scr::mvwaddstr(form.main_win, 8, 1, kRule.c_str());

  scr::wattrset(form.main_win, kAttrBlackOnGrey);
  scr::wmove(form.main_win, 0, 0);
  scr::wrefresh(form.main_win);

  scr::mvwaddstr(form.main_win, kDriveRow, 1, kDrivePrompt);
  scr::mvwaddstr(form.main_win, kDirRow, 1, kDirPrompt);

  scr::wattrset(form.main_win, kAttrDarkGreyOnCyan);
  for (const FormItem& item : form_items) {
    if (item.label != nullptr) scr::mvwaddstr(form.main_win, item.row, kItemCol, item.label);
  }

  scr::wattrset(form.main_win, kAttrBlackOnGrey);
  scr::wmove(form.main_win, kDriveRow, kItemCol);
  scr::wrefresh(form.main_win);
}

}  // namespace vmt
