#include "install/menu.h"

#include <cstring>

#include "common/text.h"

namespace vmt {

namespace {

constexpr std::size_t kRecordSize = 48;
constexpr std::size_t kRecords = kMenuSize / kRecordSize;

// One entry's fields, at their offsets inside its record. The byte between
// title and drive belongs to no field and keeps the zero of the fresh image.
void fill_entry(char* record, const char* title, const char* drive, const char* dir,
                const char* program) {
  fill_field(record + 0, 'L', 19, title);
  fill_field(record + 20, 'l', 1, drive);
  fill_field(record + 21, 'L', 19, dir);
  fill_field(record + 40, 'l', 8, program);
}

}  // namespace

void build_menu_image(char* image, const char* drive, const char* dir) {
  std::memset(image, 0, kMenuSize);
  fill_entry(image, "Display Picture    ", drive, dir, "PICTURE ");
  fill_entry(image + kRecordSize, "Documentation      ", drive, dir, "READ                ");
  for (std::size_t k = 2; k < kRecords; ++k) {
    fill_field(image + k * kRecordSize, 'L', kRecordSize, blanks);
  }
}

}  // namespace vmt
