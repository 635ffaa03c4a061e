#pragma once

namespace gridsynth {
// Grid synthesis is built as its own library; the rest of the system reaches it only through
// the headers in this directory.
const char* library_name();
}  // namespace gridsynth
