// Release version texts: the order between two of them, and the form a
// version must have before it names a folder or a file.
#pragma once

#include <string_view>

namespace lv::update {

// 1 when a is newer, -1 when b is newer, 0 when they are equal. Parts are
// compared as whole numbers, a missing part counts as 0 and so does a part
// that is not a number, so 1.10 > 1.9, 1.2 == 1.2.0 and 1.2.0-beta == 1.2.0.
int compareVersions(std::string_view a, std::string_view b);

// One to four dot-separated groups of ASCII digits. A version becomes part of
// folder and file names (and of the apply scripts), so anything else is
// refused before it gets there.
bool isValidVersion(std::string_view v);

}  // namespace lv::update
