// Constants shared by the filter designs.
#pragma once

namespace qor {

inline constexpr double kFilterPi = 3.141592653589793;

} // namespace qor
