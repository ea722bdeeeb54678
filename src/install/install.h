// The Install button.
#pragma once

namespace vmt {

void install_procedure();

}  // namespace vmt
