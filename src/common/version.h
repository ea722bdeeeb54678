// What --version prints, as GNU programs do: the name and version, then the
// copyright and licence lines. The copyright line is LICENSE's.
#pragma once

namespace vmt {

inline constexpr char kVersionNotice[] =
    "Copyright (C) 2026 the Velmontarquin installer developers\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace vmt
