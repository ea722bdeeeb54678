// The note that marks this program as this project's installer, so that
// vmtarq-pack puts members behind it and behind no other program.
#include "install/installer_mark.h"

namespace {

[[gnu::used, gnu::section(".note.vmtarq"), gnu::aligned(4)]] const vmt::InstallerNote kMark = {
    sizeof vmt::kInstallerNoteName, 0, vmt::kInstallerNoteType, "VMTARQ"};

}  // namespace
