// R-table text: any bytes through readRTable; a table that reads keeps its
// entry count and its order through writing and reading back.

#include <cmath>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "rtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream is(text);
    RTable t;
    // Entries of an earlier table must go, whatever the input.
    t.entries.insert({1.0f, RTableEntry{2.0f, 3.0f}});
    is >> t;
    if (!is.fail())
        fuzz::broken("reading ended without a failed stream");

    float previous = -INFINITY;
    for (const auto& e : t.entries) {
        if (!std::isfinite(e.first) || !std::isfinite(e.second.r) || !std::isfinite(e.second.alpha))
            fuzz::broken("an entry that is not finite");
        if (e.first < previous)
            fuzz::broken("entries out of key order");
        previous = e.first;
    }
    if (text.find_first_of("0123456789") == std::string::npos && !t.entries.empty())
        fuzz::broken("entries from a text without a number");

    std::ostringstream os;
    os << t;
    std::istringstream back(os.str());
    RTable again;
    back >> again;
    if (again.entries.size() != t.entries.size())
        fuzz::broken("a written table reads back with another entry count");
    return 0;
}
