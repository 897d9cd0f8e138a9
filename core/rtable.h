#ifndef RTABLE_H
#define RTABLE_H

#include <iosfwd>
#include <map>

#include "path.h"

struct RTableEntry {
    float r;      // distance from the contour point to the centroid
    float alpha;  // direction from the contour point to the centroid
};

// The model side of the GHT: quantised normal direction -> (r, alpha).
class RTable {
public:
    std::multimap<float, RTableEntry> entries;
    float cx = 0;
    float cy = 0;
    char* name = nullptr;  // the model's file name (threat-scan only)
};

// Replaces the table's entries and centroid by those of the contour,
// quantised with the current params::pres.
void buildRTable(const Path& path, RTable& table);

std::ostream& operator<<(std::ostream& os, const RTable& t);  // writeRTable
std::istream& operator>>(std::istream& is, RTable& t);        // readRTable

#endif
